// Find in the open chat (Ctrl+F): a bar over the messages. It searches the
// whole conversation the daemon holds; Enter (or ↑) goes to the older match,
// Shift+Enter (or ↓) to the newer one, Escape closes it and gives the focus
// back. An older match is brought back from the daemon and into view.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { api } from "../../core/api";
import { errorText } from "../../core/api/base";
import { liveConversationOf } from "../../core/chatList";
import { systemClock } from "../../core/connection/clock";
import { ChatFinder, findCount, type FinderState } from "../../core/search/finder";
import { bringBack, messageForMatch } from "../../core/search/liveChat";
import { useSearchUi, type FindRequest } from "../../core/search/state";
import { useChatStore } from "../../core/store";
import { ChevronDownIcon, CloseIcon } from "../common/icons";
import "../search/search.css";

const IDLE: FinderState = { query: "", matches: [], words: [], current: -1, loading: false, error: null, answered: false };

function useFinder(agent: string, chatKey: string, request: FindRequest) {
  const [conversation, setConversation] = useState<string | null | undefined>(undefined);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setConversation(undefined);
    api.listChats(agent).then(
      (rows) => live && setConversation(liveConversationOf(rows, chatKey)),
      (err: unknown) => {
        if (!live) return;
        setConversation(null);
        setFailure(errorText(err));
      },
    );
    return () => {
      live = false;
    };
  }, [agent, chatKey]);
  const finder = useMemo(
    () =>
      conversation
        ? new ChatFinder({ clock: systemClock, search: (q, signal) => api.searchConversation(agent, conversation, q, signal) }, request.query, request.seq)
        : null,
    // A new request (a result chosen in the palette) starts a new finder.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [agent, conversation, request.serial],
  );
  useEffect(() => () => finder?.dispose(), [finder]);
  const state = useSyncExternalStore(finder?.view.subscribe ?? noSubscribe, finder?.view.getState ?? idle);
  return { finder, conversation, failure, state };
}

const noSubscribe = () => () => {};
const idle = () => IDLE;

export function FindBar({ agent, chatKey, request }: { agent: string; chatKey: string; request: FindRequest }) {
  const closeFind = useSearchUi((s) => s.closeFind);
  const show = useSearchUi((s) => s.show);
  const { finder, conversation, failure, state } = useFinder(agent, chatKey, request);
  const [query, setQuery] = useState(request.query);
  const [loadError, setLoadError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const opener = useRef<Element | null>(typeof document !== "undefined" ? document.activeElement : null);
  const loadedFrom = useRef<number | null>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, [request.serial]);
  useEffect(() => setQuery(request.query), [request.serial, request.query]);
  useEffect(() => {
    loadedFrom.current = null;
  }, [conversation]);

  // The current match: brought back from the daemon when the chat does not hold it, then shown.
  const match = state.current >= 0 ? state.matches[state.current] : undefined;
  useEffect(() => {
    if (!match || !conversation) return;
    let live = true;
    const messages = () => useChatStore.getState().agentMessages[chatKey] ?? [];
    const reveal = async () => {
      let id = messageForMatch(messages(), match);
      if (!id) {
        loadedFrom.current = await bringBack(conversation, match.seq, loadedFrom.current, {
          getHistory: (conv, options) => api.getHistory(agent, conv, options),
          update: (change) =>
            useChatStore.setState((s) => ({ agentMessages: { ...s.agentMessages, [chatKey]: change(s.agentMessages[chatKey] ?? []) } })),
          now: () => Date.now(),
        });
        id = messageForMatch(messages(), match);
      }
      if (live) show({ where: { chatKey }, seq: match.seq, messageId: id, words: state.words });
    };
    reveal().then(
      () => live && setLoadError(null),
      (err: unknown) => live && setLoadError(`Couldn't load earlier messages: ${errorText(err)}`),
    );
    return () => {
      live = false;
    };
    // The words change with the matches; the match itself decides.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [match, conversation, chatKey, agent, show]);

  const close = () => {
    closeFind();
    if (opener.current instanceof HTMLElement && opener.current.isConnected) opener.current.focus();
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === "Enter" || e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const newer = e.key === "ArrowDown" || (e.key === "Enter" && e.shiftKey);
      if (newer) finder?.next();
      else finder?.previous();
    }
  };

  const count = conversation === null ? (failure ? "Search failed" : "Nothing to search yet") : findCount({ ...state, query });
  const none = state.matches.length === 0;
  return (
    <div className="find-bar" role="search" aria-label="Find in this chat" data-find-bar>
      <input
        ref={input}
        type="search"
        aria-label="Find in this chat"
        placeholder="Find in this chat"
        value={query}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => {
          setQuery(e.target.value);
          finder?.setQuery(e.target.value);
        }}
        onKeyDown={onKeyDown}
        data-find-input
      />
      <span className="find-count" role="status" aria-live="polite" data-find-count>
        {count}
      </span>
      <button type="button" className="btn btn-sm btn-icon" aria-label="Older match" title="Older match (Enter)" disabled={none} onClick={() => finder?.previous()} data-find-older>
        <ChevronDownIcon size={14} style={{ transform: "rotate(180deg)" }} />
      </button>
      <button type="button" className="btn btn-sm btn-icon" aria-label="Newer match" title="Newer match (Shift+Enter)" disabled={none} onClick={() => finder?.next()} data-find-newer>
        <ChevronDownIcon size={14} />
      </button>
      <button type="button" className="btn btn-sm btn-icon" aria-label="Close find" title="Close (Esc)" onClick={close} data-find-close>
        <CloseIcon size={14} />
      </button>
      {loadError && (
        <span className="find-error" role="alert">
          {loadError}
        </span>
      )}
    </div>
  );
}
