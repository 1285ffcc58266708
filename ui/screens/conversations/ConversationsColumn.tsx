// The conversations of the selected agent beside the sidebar: its desktop
// chats (live and archived), the channels it only watches, its rooms, its
// routines and the senders it turned away.

import { useCallback, useEffect, useMemo, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { api } from "../../core/api/catalogue";
import type { ChatRow as ChatRowData, SessionRow as SessionRowData } from "../../core/api/types";
import { MAIN_SESSION_SLUG } from "../../core/chatKeys";
import {
  CHAT_ROWS_SHOWN,
  chatKeyWaiting,
  chatRowRunning,
  chatRowTitle,
  groupSessions,
  isFinishedRoomRow,
  liveChatRowKey,
  pinMainSession,
  roomIdFromSessionSlug,
  selectedChatRowId,
  SESSION_GROUPS,
  splitArchivedChatRows,
  splitWatching,
  visibleChatRows,
} from "../../core/chatList";
import { ViewedMarker } from "../../core/conversations/poll";
import { routineRows } from "../../core/conversations/routines";
import { useConversations } from "../../core/conversations/useConversations";
import { useChatStore } from "../../core/store";
import { agentComposerBox } from "../composer/Composer";
import { ClockIcon, EyeIcon, PlusIcon } from "../common/icons";
import { useConnection } from "../frame/connection";
import { ChatRow } from "./ChatRow";
import { GroupHeader, RoutineRow, SessionRow } from "./Rows";
import { TurnedAway } from "./TurnedAway";
import { useNow } from "./useNow";
import "./conversations.css";

const AGE_REFRESH_MS = 30_000;

function useFolding() {
  const folded = useChatStore((s) => s.sessionGroupFolded);
  const isFolded = (key: string) => folded[key] ?? SESSION_GROUPS.find((g) => g.key === key)?.foldedByDefault ?? false;
  const toggle = (key: string) => useChatStore.getState().setSessionGroupFolded(key, !isFolded(key));
  return { isFolded, toggle };
}

/** Leaves the open room, session and archived chat behind. */
function clearViews(): void {
  const s = useChatStore.getState();
  s.setActiveRoom(null);
  s.setActiveSessionSlug(null);
  s.setActiveArchivedChat(null);
}

export function ConversationsColumn({ variant, onClose }: { variant: "side" | "overlay"; onClose?: () => void }) {
  const conn = useConnection();
  const agent = conn.activeAgent;
  const agentId = agent?.id ?? "";
  const agentName = agent?.name || "your agent";
  const lists = useConversations(useShallow((l) => ({ sessions: l.sessions, chats: l.chats, routines: l.routines, turnedAway: l.turnedAway, errors: l.errors, loading: l.loading })));
  const sel = useChatStore(
    useShallow((s) => ({
      activeRoomId: s.activeRoomId,
      activeSessionSlug: s.activeSessionSlug,
      archived: s.activeArchivedChat,
      activeChatKey: s.activeChatByAgent[agentId] ?? agentId,
      rooms: s.rooms,
      roomTabs: s.roomTabs,
      roomDismissed: s.roomDismissed,
      thinking: s.agentThinking,
      permissions: s.agentPendingPermissions,
      limits: s.agentPendingLimitFallbacks,
    })),
  );
  const { isFolded, toggle } = useFolding();
  const now = useNow(AGE_REFRESH_MS);
  const [showAllChats, setShowAllChats] = useState(false);
  const [showArchived, setShowArchived] = useState(false);
  const [showFinished, setShowFinished] = useState(false);
  const marker = useMemo(() => new ViewedMarker((slug) => api.markSessionViewed(agentId, slug)), [agentId]);

  const chats = lists.chats ?? [];
  const sessions = lists.sessions ?? [];
  const stale = lists.errors.sessions !== null && sessions.length > 0;
  const groups = useMemo(() => groupSessions(sessions), [sessions]);
  const { watching, rest } = useMemo(() => splitWatching(groups), [groups]);
  const desktopSessions = groups.find((g) => g.key === "desktop")?.rows ?? [];
  const scheduled = groups.find((g) => g.key === "scheduled")?.rows ?? [];
  const routines = useMemo(() => routineRows(lists.routines ?? [], scheduled), [lists.routines, scheduled]);
  const { listed, archived } = splitArchivedChatRows(chats);
  const { main, rest: otherChats } = pinMainSession(listed);
  const selectedId = selectedChatRowId(chats, {
    agentId,
    activeChatKey: sel.activeChatKey,
    activeRoomId: sel.activeRoomId,
    activeSessionSlug: sel.activeSessionSlug,
    archivedInstanceId: sel.archived?.agentId === agentId ? sel.archived.instanceId : null,
  });
  const selectedRow = chats.find((c) => c.id === selectedId) ?? null;

  useEffect(() => marker.note(selectedRow), [marker, selectedRow]);

  const done = () => onClose?.();
  const chooseChat = useCallback(
    (row: ChatRowData) => {
      clearViews();
      const key = liveChatRowKey(agentId, row);
      if (key) useChatStore.getState().setActiveChat(agentId, key);
      else useChatStore.getState().setActiveArchivedChat({ agentId, instanceId: row.id, conversationId: row.conversation_id ?? "", title: chatRowTitle(row) });
      onClose?.();
    },
    [agentId, onClose],
  );
  const chooseSession = useCallback(
    (row: SessionRowData) => {
      const s = useChatStore.getState();
      const roomId = roomIdFromSessionSlug(row.slug);
      if (roomId && s.rooms[roomId]) s.openRoom(roomId);
      else {
        clearViews();
        if (row.slug !== MAIN_SESSION_SLUG) s.setActiveSessionSlug(row.slug);
      }
      onClose?.();
    },
    [onClose],
  );
  const chooseRoutine = useCallback(
    (key: string) => {
      clearViews();
      useChatStore.getState().setActiveSessionSlug(key);
      onClose?.();
    },
    [onClose],
  );
  const deleteChat = useCallback((row: ChatRowData) => conn.deleteChat(agentId, row), [conn, agentId]);

  const running = (row: ChatRowData) => chatRowRunning(row, liveChatRowKey(agentId, row), sel.thinking, stale);
  const chatRow = (row: ChatRowData) => (
    <ChatRow
      key={row.id}
      row={row}
      agentId={agentId}
      agentName={agentName}
      mainHumanOnTelegram={!!agent?.mainHumanOnTelegram}
      selected={row.id === selectedId}
      running={running(row)}
      waiting={chatKeyWaiting(liveChatRowKey(agentId, row), sel.permissions, sel.limits)}
      onChoose={chooseChat}
      onDelete={deleteChat}
    />
  );
  const sessionRow = (row: SessionRowData) => (
    <SessionRow key={row.slug} row={row} selected={sel.activeSessionSlug === row.slug || (!!sel.activeRoomId && roomIdFromSessionSlug(row.slug) === sel.activeRoomId)} running={!stale && !!row.running} now={now} onChoose={chooseSession} />
  );

  const nothing = chats.length === 0 && sessions.length === 0 && (lists.routines ?? []).length === 0;
  const shownChats = visibleChatRows(otherChats, showAllChats);
  const shownArchived = showArchived ? archived : archived.filter((r) => r.id === selectedId);

  return (
    <aside className={`conversations conversations-${variant}`} data-conversations={variant} aria-label="Conversations">
      <header className="conv-head">
        <div className="conv-head-text">
          <div className="conv-head-title">Conversations</div>
          <div className="conv-head-agent">{agentName}</div>
        </div>
        {variant === "side" ? (
          <button type="button" className="icon-btn" aria-label="Collapse conversations" title="Collapse (reopen from Conversations in the header)" onClick={() => useChatStore.getState().setSessionColumnCollapsed(true)}>
            «
          </button>
        ) : (
          <button type="button" className="icon-btn" aria-label="Close conversations" onClick={done}>
            ×
          </button>
        )}
      </header>
      <div className="conv-scroll">
        {nothing && lists.loading && <p className="conv-note">Loading…</p>}
        {nothing && !lists.loading && <p className="conv-note">{lists.errors.sessions ? `Couldn't load conversations: ${lists.errors.sessions}` : "No conversations yet."}</p>}
        {stale && <p className="conv-note is-warning">Can't reach {agentName} right now — status may be out of date.</p>}

        <section className="conv-group" data-session-group="desktop">
          {lists.errors.chats && <p className="conv-row-error">Couldn&apos;t load chats: {lists.errors.chats}</p>}
          {main && chatRow(main)}
          <div className="conv-row">
            <button
              type="button"
              className="conv-row-btn conv-new"
              title="Start a new chat"
              onClick={() => {
                clearViews();
                if (agentId) useChatStore.getState().newChat(agentId);
                onClose?.();
                setTimeout(() => agentComposerBox()?.focus(), 0);
              }}
              data-new-conversation
            >
              <PlusIcon size={14} className="conv-row-icon" />
              <span className="conv-row-title">New conversation</span>
            </button>
          </div>
          {shownChats.map(chatRow)}
          {otherChats.length > shownChats.length && (
            <button type="button" className="conv-more" onClick={() => setShowAllChats(true)}>
              Show {otherChats.length - shownChats.length} more
            </button>
          )}
          {showAllChats && otherChats.length > CHAT_ROWS_SHOWN && (
            <button type="button" className="conv-more" onClick={() => setShowAllChats(false)}>
              Show less
            </button>
          )}
          {desktopSessions.map(sessionRow)}
          {archived.length > 0 && (
            <button type="button" className="conv-more" onClick={() => setShowArchived((v) => !v)} data-toggle-archived>
              {showArchived ? "Hide archived chats" : `Show ${archived.length} archived ${archived.length === 1 ? "chat" : "chats"}`}
            </button>
          )}
          {shownArchived.map(chatRow)}
        </section>

        {watching.length > 0 && (
          <section className="conv-group" data-session-group="watching">
            <GroupHeader group="watching" icon={<EyeIcon size={13} />} label="Watching" note="read only" count={watching.length} folded={isFolded("watching")} running={!stale && watching.some((r) => !!r.running)} onToggle={() => toggle("watching")} />
            {!isFolded("watching") && watching.map(sessionRow)}
          </section>
        )}

        {rest
          .filter((g) => g.key !== "scheduled")
          .map((g) => {
            const finished = g.key === "rooms" ? g.rows.filter((r) => isFinishedRoomRow(r, { selected: sel.activeSessionSlug === r.slug, roomTabs: sel.roomTabs, roomDismissed: sel.roomDismissed, rooms: sel.rooms })) : [];
            const current = g.rows.filter((r) => !finished.includes(r));
            return (
              <section key={g.key} className="conv-group" data-session-group={g.key}>
                <GroupHeader group={g.key} label={g.label} count={g.rows.length} folded={isFolded(g.key)} running={!stale && g.rows.some((r) => !!r.running)} onToggle={() => toggle(g.key)} />
                {!isFolded(g.key) && (
                  <>
                    {current.map(sessionRow)}
                    {finished.length > 0 && (
                      <button type="button" className="conv-more" onClick={() => setShowFinished((v) => !v)}>
                        {showFinished ? "Hide finished rooms" : `Show ${finished.length} finished ${finished.length === 1 ? "room" : "rooms"}`}
                      </button>
                    )}
                    {showFinished && finished.map(sessionRow)}
                  </>
                )}
              </section>
            );
          })}

        {routines.length > 0 && (
          <section className="conv-group" data-session-group="scheduled">
            <GroupHeader group="scheduled" icon={<ClockIcon size={13} />} label="Routines" count={routines.length} folded={isFolded("scheduled")} running={!stale && routines.some((r) => r.running)} pulseLabel onToggle={() => toggle("scheduled")} />
            {!isFolded("scheduled") &&
              routines.map((r) =>
                r.kind === "routine" ? (
                  <RoutineRow key={r.key} routine={r.routine} routineKey={r.key} selected={sel.activeSessionSlug === r.key} running={!stale && r.running} now={now} onChoose={chooseRoutine} />
                ) : (
                  sessionRow(r.session)
                ),
              )}
          </section>
        )}

        {agentId && <TurnedAway agentId={agentId} agentName={agentName} entries={lists.turnedAway ?? []} failed={lists.errors.turnedAway !== null} now={now} />}
      </div>
    </aside>
  );
}
