// Search everywhere (Ctrl+K): every message of every agent's conversations,
// archived chats, rooms and routine runs. A modal dialog holding a combobox
// whose list of results follows the typing; the arrows move through the
// results, Enter opens one, Escape closes and gives the focus back.

import { useEffect, useId, useMemo, useRef, useSyncExternalStore } from "react";
import { api } from "../../core/api";
import type { SearchResult, SnippetPart } from "../../core/api/types";
import { systemClock } from "../../core/connection/clock";
import { openResult } from "../../core/search/open";
import { indexNote, SearchPalette as PaletteController, TIME_RANGES, type PaletteState, type TimeRange } from "../../core/search/palette";
import { useSearchUi } from "../../core/search/state";
import { useChatStore } from "../../core/store";
import { useDialogFocus } from "../common/dialogFocus";
import "./search.css";

const KIND_LABELS: Record<string, string> = {
  chat: "Chat",
  archived: "Archived chat",
  session: "Channel",
  routine: "Routine run",
  room: "Room",
};

const dayFormat = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric" });
const clockFormat = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });

/** "10:42" for today, else the day: where in time a result was said. */
export function resultTime(at: string | null, now: Date = new Date()): string {
  if (!at) return "";
  const when = new Date(at);
  if (Number.isNaN(when.getTime())) return "";
  return when.toDateString() === now.toDateString() ? clockFormat.format(when) : dayFormat.format(when);
}

export function Snippet({ parts }: { parts: SnippetPart[] }) {
  return (
    <>
      {parts.map((part, i) => (part.match ? <mark key={i}>{part.text}</mark> : <span key={i}>{part.text}</span>))}
    </>
  );
}

function useController(controller: PaletteController): PaletteState {
  return useSyncExternalStore(controller.view.subscribe, controller.view.getState);
}

function ResultRow({ result, id, active, onOpen, onHover }: { result: SearchResult; id: string; active: boolean; onOpen: () => void; onHover: () => void }) {
  const where = result.kind === "room" ? result.title : `${result.agent_name ?? result.agent} · ${result.title}`;
  const who = result.role === "user" ? "You" : result.speaker_name;
  return (
    <li
      id={id}
      role="option"
      aria-selected={active}
      className={`search-result${active ? " is-active" : ""}`}
      data-search-result={`${result.conversation_id}:${result.seq}`}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onOpen}
      onMouseMove={onHover}
    >
      <span className="search-result-head">
        <span className="search-result-where">{where}</span>
        <span className="search-result-kind">{KIND_LABELS[result.kind] ?? result.kind}</span>
        <time className="search-result-time" dateTime={result.created_at ?? undefined}>
          {resultTime(result.created_at)}
        </time>
      </span>
      <span className="search-result-snippet">
        <b className="search-result-who">{who}: </b>
        <Snippet parts={result.snippet} />
      </span>
    </li>
  );
}

export function SearchPaletteDialog() {
  const close = useSearchUi((s) => s.closePalette);
  const agents = useChatStore((s) => s.fetchedAgents);
  const controller = useMemo(() => new PaletteController({ clock: systemClock, search: api.search }), []);
  useEffect(() => () => controller.dispose(), [controller]);
  const state = useController(controller);
  const dialog = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  useDialogFocus(dialog);
  const base = useId();
  const listId = `${base}-results`;
  const optionId = (i: number) => `${base}-result-${i}`;

  useEffect(() => {
    input.current?.focus();
  }, []);

  // The result the keyboard is on stays in view.
  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`#${CSS.escape(optionId(state.active))}`)?.scrollIntoView?.({ block: "nearest" });
  });

  const open = (result: SearchResult | undefined) => {
    if (result) openResult(result, state.query, state.words);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      controller.move(1);
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      controller.move(-1);
    } else if (e.key === "Enter" && e.target === input.current) {
      e.preventDefault();
      open(state.results[state.active]);
    }
  };

  const note = indexNote(state.index);
  const expanded = state.results.length > 0;
  let status = "";
  if (state.error) status = `Search failed: ${state.error}`;
  else if (state.query.trim() !== "" && state.answered) {
    status = state.results.length === 0 ? "Nothing found" : `${state.results.length}${state.nextCursor ? "+" : ""} ${state.results.length === 1 ? "result" : "results"}`;
  }

  return (
    <div className="dialog-backdrop search-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div
        ref={dialog}
        className="search-palette"
        role="dialog"
        aria-modal="true"
        aria-label="Search all conversations"
        data-search-palette
        onKeyDown={onKeyDown}
      >
        <div className="search-input-row">
          <input
            ref={input}
            className="search-input"
            type="text"
            role="combobox"
            aria-label="Search all conversations"
            aria-expanded={expanded}
            aria-controls={listId}
            aria-autocomplete="list"
            aria-activedescendant={expanded ? optionId(state.active) : undefined}
            placeholder="Search every conversation…"
            value={state.query}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => controller.setQuery(e.target.value)}
            data-search-input
          />
          {state.loading && <span className="spinner search-spinner" aria-hidden="true" />}
        </div>
        <div className="search-filters">
          <select aria-label="Agent" value={state.agent ?? ""} onChange={(e) => controller.setAgent(e.target.value || null)} data-search-agent>
            <option value="">All agents</option>
            {agents.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name || a.id}
              </option>
            ))}
          </select>
          <select aria-label="Time" value={state.range} onChange={(e) => controller.setRange(e.target.value as TimeRange)} data-search-range>
            {TIME_RANGES.map((r) => (
              <option key={r.value} value={r.value}>
                {r.label}
              </option>
            ))}
          </select>
          <span className="search-status" role="status" aria-live="polite" data-search-status>
            {status}
          </span>
        </div>
        {note && (
          <p className="search-note" data-search-index>
            {note}
          </p>
        )}
        <ul
          ref={list}
          id={listId}
          role="listbox"
          aria-label="Results"
          aria-busy={state.query.trim() !== "" && !state.answered}
          className="search-results"
          data-search-results
        >
          {state.results.map((r, i) => (
            <ResultRow
              key={`${r.kind}:${r.conversation_id}:${r.seq}`}
              result={r}
              id={optionId(i)}
              active={i === state.active}
              onOpen={() => open(r)}
              onHover={() => controller.setActive(i)}
            />
          ))}
        </ul>
        {state.nextCursor && (
          <button type="button" className="btn btn-sm search-more" onClick={() => controller.loadMore()} disabled={state.loading}>
            Show more results
          </button>
        )}
        <p className="search-hint" aria-hidden="true">
          ↑ ↓ to move · Enter to open · Esc to close
        </p>
      </div>
    </div>
  );
}
