// A conversation the user can only read: a session on another channel, an
// archived chat, or the run of a routine; with its earlier threads, older
// pages on request, newer messages as they come, and a turn still running.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { api } from "../../core/api/catalogue";
import type { SessionRow } from "../../core/api/types";
import { parseStamp } from "../../core/chatKeys";
import { rowTitle, sessionChannelLabel, watchChannelOf, watchKindLabel } from "../../core/chatList";
import { systemClock } from "../../core/connection/clock";
import { TranscriptLoader, type TranscriptState } from "../../core/conversations/transcriptLoader";
import { isObject } from "../../core/guards";
import type { AgentRecord } from "../../core/store/types";
import { ChatIcon, EyeIcon, FlameIcon, SendIcon } from "../common/icons";
import { useMenu } from "../common/useMenu";
import { RunningTurn } from "./RunningTurn";
import { TranscriptMessages } from "./TranscriptMessages";
import { ExportMenuButton } from "../conversations/ExportMenu";
import type { ExportSource } from "../conversations/exporting";
import { useSearchUi } from "../../core/search/state";
import { messageTarget, useTargetInView } from "../search/useTargetInView";

const PINNED_PX = 80;

/** How the transcript is shown: a session followed live, an archived chat, or a routine's run. */
export type TranscriptMode = { kind: "live" } | { kind: "archived"; heading: string } | { kind: "run"; heading: string; onBack: () => void };

interface Instance {
  id: string;
  conversation_id: string;
  started_at: string | null;
  ended_at: string | null;
  ended_reason: string | null;
}

function readInstances(list: unknown[]): Instance[] {
  return list.filter(isObject).flatMap((i) =>
    typeof i.conversation_id === "string" && i.conversation_id !== ""
      ? [{ id: String(i.id ?? i.conversation_id), conversation_id: i.conversation_id, started_at: typeof i.started_at === "string" ? i.started_at : null, ended_at: typeof i.ended_at === "string" ? i.ended_at : null, ended_reason: typeof i.ended_reason === "string" ? i.ended_reason : null }]
      : [],
  );
}

function when(time: string | null): string {
  const ms = parseStamp(time);
  return ms === null ? "unknown" : new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

const span = (i: Instance) => `${when(i.started_at)} – ${when(i.ended_at)}`;

function Threads({ instances, chosen, onChoose }: { instances: Instance[]; chosen: Instance | null; onChoose: (i: Instance | null) => void }) {
  const [open, setOpen] = useState(false);
  if (instances.length === 0) return null;
  return (
    <div className="ro-threads">
      {chosen ? (
        <button type="button" className="btn btn-sm btn-ghost" onClick={() => onChoose(null)}>
          Back to current
        </button>
      ) : (
        <button type="button" className="btn btn-sm btn-ghost" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-earlier-threads>
          Earlier threads · {instances.length}
        </button>
      )}
      {open && !chosen && <ThreadsMenu instances={instances} onClose={() => setOpen(false)} onChoose={onChoose} />}
    </div>
  );
}

function ThreadsMenu({ instances, onClose, onChoose }: { instances: Instance[]; onClose: () => void; onChoose: (i: Instance) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const { onKeyDown, focusOpener } = useMenu(ref, { onClose, inside: () => ref.current?.parentElement ?? null });
  return (
    <div ref={ref} className="menu ro-threads-menu" role="menu" aria-label="Earlier threads" onKeyDown={onKeyDown}>
      {instances.map((i) => (
        <button
          key={i.id}
          type="button"
          role="menuitem"
          className="menu-item"
          onClick={() => {
            focusOpener();
            onClose();
            onChoose(i);
          }}
        >
          <span>{span(i)}</span>
          {i.ended_reason && <span className="ro-thread-reason">{i.ended_reason}</span>}
        </button>
      ))}
    </div>
  );
}

function Header({ session, mode, running, thread, exportFrom }: { session: SessionRow; mode: TranscriptMode; running: boolean; thread: Instance | null; exportFrom: ExportSource | null }) {
  const { title, subtitle } = rowTitle(session);
  const channel = watchChannelOf(session);
  const heading = mode.kind === "live" ? title : mode.heading;
  return (
    <div className="ro-header" data-read-only-header>
      {channel && mode.kind === "live" ? (
        <div className="ro-watch-band" data-watch-band>
          <span className="ro-watching">
            {running ? <FlameIcon size={13} className="flame-icon" /> : <EyeIcon size={13} />}
            {running ? "Watching live" : "Watching"}
          </span>
          <span className="conv-chip">
            {channel === "telegram" ? <SendIcon size={11} /> : <ChatIcon size={11} />} {watchKindLabel(session)}
          </span>
          <span className="ro-title">{title}</span>
          {subtitle && <span className="ro-sub">{subtitle}</span>}
          <span className="ro-tag">Read-only</span>
        </div>
      ) : (
        <>
          <div className="ro-title-line">
            <span className="ro-title">{heading}</span>
            <span className="ro-tag">Read-only</span>
          </div>
          {mode.kind === "live" && <div className="ro-sub">{[sessionChannelLabel(session), subtitle].filter(Boolean).join(" · ")}</div>}
        </>
      )}
      {thread && <div className="ro-sub">Earlier thread · {span(thread)}</div>}
      {exportFrom && <ExportMenuButton source={exportFrom} className="btn btn-sm btn-ghost ro-export" />}
    </div>
  );
}

export function SessionTranscript({ agent, session, mode, stale, userLabel }: { agent: AgentRecord; session: SessionRow; mode: TranscriptMode; stale: boolean; userLabel?: string }) {
  const [instances, setInstances] = useState<Instance[]>([]);
  const [thread, setThread] = useState<Instance | null>(null);
  const live = mode.kind === "live";
  const conversationId = thread?.conversation_id ?? session.conversation_id ?? "";
  const follow = live && thread === null;

  useEffect(() => {
    setThread(null);
    setInstances([]);
    if (!live) return;
    let current = true;
    api.listSessionInstances(agent.slug, session.slug).then(
      (list) => current && setInstances(readInstances(list)),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [agent.slug, session.slug, live]);

  const markViewed = useMemo(() => () => void api.markSessionViewed(agent.slug, session.slug).catch(() => undefined), [agent.slug, session.slug]);
  const loader = useMemo(
    () => (conversationId ? new TranscriptLoader(conversationId, { clock: systemClock, getHistory: (id, o) => api.getHistory(agent.slug, id, o), onNewMessages: follow ? markViewed : undefined }, follow) : null),
    [agent.slug, conversationId, follow, markViewed],
  );
  useEffect(() => {
    if (!loader) return;
    loader.start();
    if (follow) markViewed();
    return () => loader.stop();
  }, [loader, follow, markViewed]);

  const t = useStore(loader?.view ?? NO_CONVERSATION, (s) => s);
  const running = follow && !stale && session.running ? session.running : null;
  const fallback = useMemo(() => parseStamp(session.last_message_at) ?? Date.now(), [session.last_message_at]);

  // Scrolling: pinned to the end within 80 pixels; older messages put before keep the place.
  const scroller = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  const before = useRef<{ first: unknown; height: number } | null>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const first = t.messages[0]?.seq;
    const prev = before.current;
    if (prev && prev.first !== first && prev.first !== undefined) el.scrollTop += el.scrollHeight - prev.height;
    else if (pinned.current) el.scrollTop = el.scrollHeight;
    before.current = { first, height: el.scrollHeight };
  }, [t.messages, running]);

  // A found message of this conversation: brought back from the daemon, shown and marked.
  const target = useSearchUi((s) => (s.target && "conversationId" in s.target.where && s.target.where.conversationId === conversationId ? s.target : null));
  const targetSerial = target?.serial;
  useEffect(() => {
    if (loader && target) void loader.loadBack(target.seq);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loader, targetSerial]);
  const targetId = target ? t.messages.find((m) => m.seq === target.seq)?.message_id ?? null : null;
  const shown = useMemo(
    () => (target && typeof targetId === "string" ? messageTarget(target.serial, target.words, targetId) : null),
    [target, targetId],
  );
  useTargetInView(scroller, shown, () => {
    pinned.current = false;
  });

  const nothing = t.messages.length === 0;
  return (
    <div className="ro-pane" data-read-only={mode.kind} data-session={session.slug}>
      {mode.kind === "run" && (
        <button type="button" className="btn btn-sm btn-ghost ro-back" onClick={mode.onBack}>
          Back to the report
        </button>
      )}
      <Header session={session} mode={mode} running={!!running} thread={thread} exportFrom={conversationId ? { agent: agent.slug, conversationId } : null} />
      {live && <Threads instances={instances} chosen={thread} onChoose={setThread} />}
      {stale && live && <p className="conv-note is-warning">Can&apos;t reach {agent.name} right now — status may be out of date.</p>}
      {!stale && t.error && !nothing && <p className="conv-note is-warning">Can&apos;t reach {agent.name} right now — new messages may be missing.</p>}
      <div
        className="chat-scroll ro-scroll"
        ref={scroller}
        onScroll={(e) => {
          const el = e.currentTarget;
          pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < PINNED_PX;
        }}
      >
        <div className="chat-column">
          {t.more && (
            <button type="button" className="btn btn-sm btn-ghost ro-earlier" disabled={t.loadingEarlier} onClick={() => loader?.loadEarlier()} data-load-earlier>
              Load earlier
            </button>
          )}
          {t.earlierError && <p className="conv-row-error">Couldn&apos;t load earlier messages: {t.earlierError}</p>}
          {!t.loaded && <p className="ro-state">Loading…</p>}
          {t.loaded && nothing && (t.error ? <p className="ro-state">Couldn&apos;t load this conversation: {t.error}</p> : !running && <p className="ro-state">No messages yet.</p>)}
          <TranscriptMessages history={t.messages} fallbackTime={fallback} agent={agent} userLabel={userLabel ?? rowTitle(session).title} dividers={watchChannelOf(session) !== null} now={Date.now()} />
          {running && <RunningTurn agent={agent} sessionSlug={session.slug} running={running} />}
        </div>
      </div>
    </div>
  );
}

/** A session that has no conversation yet has nothing to load. */
const NO_CONVERSATION = createStore<TranscriptState>(() => ({ messages: [], more: false, loaded: true, error: null, earlierError: null, loadingEarlier: false }));
