// The pane while a room is open: its transcript, the questions it waits on,
// what the agents are doing right now, and who is speaking.

import { memo, useEffect, useMemo, useState, type RefObject } from "react";
import { roomAddressSlug } from "../../core/api/base";
import { isClosedRoom, roomTurnsInFlight, EMPTY_ROOM_TURNS, type RoomMessage, type RoomRecord, type RoomTurn } from "../../core/rooms/records";
import { useChatStore } from "../../core/store";
import type { RoomLimitNotice, RoomLiveEntry, RoomPermissionRequest } from "../../core/store";
import type { AgentRecord } from "../../core/store/types";
import { PermissionCard } from "../chat/DecisionCards";
import { groupComposerBox } from "../composer/Composer";
import { useChatScroll } from "../chat/useChatScroll";
import { timeOf, useReplyAnnouncer, type FinishedReply, type ReplyUnderWay } from "../chat/useReplyAnnouncer";
import { formatClock } from "../render/MessageView";
import { RenderedContent } from "../render/RenderedContent";
import { ReplyText } from "../render/ReplyText";
import { WorkGroup } from "../render/WorkGroup";
import { useNow } from "../conversations/useNow";
import { useSearchUi } from "../../core/search/state";
import { roomLineTarget, useTargetInView } from "../search/useTargetInView";
import { LiveOutputPanel } from "./LiveOutput";
import { ParticipantAvatar } from "./ParticipantAvatar";
import { participantName, turnElapsedText } from "./roomTexts";
import "./rooms.css";

const NO_LINES: readonly RoomMessage[] = [];
const NO_LIVE: Record<string, RoomLiveEntry> = {};
const NO_PERMISSIONS: Record<string, RoomPermissionRequest> = {};
const NO_LIMITS: Record<string, RoomLimitNotice> = {};
const ELAPSED_REFRESH_MS = 30_000;
/** Lines drawn at first; a long room shows its earlier lines on request, so it opens at once. */
export const ROOM_LINES_SHOWN = 200;

function fullTime(at: string | undefined): string {
  const d = at ? new Date(at) : null;
  return d && !Number.isNaN(d.getTime()) ? d.toLocaleString() : "";
}

const RoomLine = memo(function RoomLine({ line, agents, streamingPref }: { line: RoomMessage; agents: readonly AgentRecord[]; streamingPref: boolean }) {
  const name = participantName(line.sender, agents);
  if (line.kind === "system") {
    return (
      <div className="room-line-system" data-room-line="system" data-seq={line.seq}>
        {line.body}
      </div>
    );
  }
  if (line.kind === "silence") {
    return (
      <div className="room-line-silence" data-room-line="silence" data-seq={line.seq}>
        <ParticipantAvatar address={line.sender} agents={agents} size={18} />
        <em data-reply-of={line.seq}>{name} stayed silent</em>
      </div>
    );
  }
  const person = roomAddressSlug(line.sender) === null;
  const answer = line.kind === "text" && line.answer ? line.answer : null;
  return (
    <div className="room-line" data-room-line={line.kind} data-seq={line.seq} data-message-root>
      <div className="msg-head">
        <ParticipantAvatar address={line.sender} agents={agents} size={22} />
        <span className={`msg-name${person ? " is-person" : ""}`}>{name}</span>
        {line.kind === "report" && <span className="room-badge">report</span>}
        <time className="msg-time" title={fullTime(line.at)} data-testid="room-line-time">
          {formatClock(line.at)}
        </time>
      </div>
      {answer !== null && streamingPref && (
        <div className="room-line-body">
          <LiveOutputPanel text={line.body} streaming={false} />
        </div>
      )}
      <RenderedContent className="room-line-body" data-reply-of={line.seq}>
        <ReplyText text={answer ?? line.body} />
      </RenderedContent>
    </div>
  );
});

/** The lines so far: redrawn only when a line comes, not on every piece of live output. */
const Transcript = memo(function Transcript({ lines, agents, streamingPref }: { lines: readonly RoomMessage[]; agents: readonly AgentRecord[]; streamingPref: boolean }) {
  return (
    <>
      {lines.map((line) => (
        <RoomLine key={line.seq} line={line} agents={agents} streamingPref={streamingPref} />
      ))}
    </>
  );
});

function LiveBlock({ entry, verbose, streamingPref, speaking }: { entry: RoomLiveEntry | undefined; verbose: boolean; streamingPref: boolean; speaking: boolean }) {
  if (!entry) return null;
  return (
    <>
      {verbose && entry.toolCalls.length > 0 && <WorkGroup calls={entry.toolCalls} chips={[]} />}
      {streamingPref && entry.preview !== "" && <LiveOutputPanel text={entry.preview} streaming={speaking} />}
    </>
  );
}

function LimitNoticeCard({ notice, agents, onOpenChat }: { notice: RoomLimitNotice; agents: readonly AgentRecord[]; onOpenChat: (slug: string) => void }) {
  const name = agents.find((a) => a.slug === notice.agentSlug)?.name || notice.agentSlug;
  return (
    <section className="needs-card room-limit" data-needs-you="room-limit" data-request-id={notice.request_id}>
      <div className="needs-top">
        <span className="needs-eyebrow">{name}</span>
        <span className="needs-badge">plan limit</span>
      </div>
      <p className="needs-text">This turn is waiting on a decision, and it can only be answered in {name}&apos;s own chat.</p>
      {notice.message && <p className="needs-text needs-muted">{notice.message}</p>}
      <div className="needs-actions">
        <button type="button" className="btn btn-sm btn-primary" onClick={() => onOpenChat(notice.agentSlug)}>
          Open {name}&apos;s chat
        </button>
      </div>
    </section>
  );
}

function TurnInFlight({ turn, agents, live, verbose, streamingPref, now }: { turn: RoomTurn; agents: readonly AgentRecord[]; live: RoomLiveEntry | undefined; verbose: boolean; streamingPref: boolean; now: number }) {
  return (
    <div className="room-line room-turn" data-room-turn={turn.speaker}>
      <div className="msg-head">
        <ParticipantAvatar address={turn.speaker} agents={agents} size={22} />
        <span className="msg-name">{participantName(turn.speaker, agents)}</span>
      </div>
      <LiveBlock entry={live} verbose={verbose} streamingPref={streamingPref} speaking />
      <div className="room-thinking">
        <span className="msg-pending" aria-hidden="true">
          <span />
          <span />
          <span />
        </span>
        <span>Thinking…{turnElapsedText(turn.startedAt, now)}</span>
      </div>
    </div>
  );
}

/**
 * A turn that ends is read out once, as the chat reads a finished reply: the
 * agent's line that answers a turn seen in flight here. Lines the room opened
 * on, or that a reconnection brings without their turn having been seen, stay quiet.
 */
function useTurnAnnouncer(roomId: string, column: RefObject<HTMLElement | null>, turns: readonly RoomTurn[], lines: readonly RoomMessage[], agents: readonly AgentRecord[]) {
  const underWay = useMemo<ReplyUnderWay[]>(() => turns.map((t) => ({ source: t.speaker, since: timeOf(t.startedAt) })), [turns]);
  const finished = useMemo<FinishedReply[]>(
    () =>
      lines
        .filter((l) => (l.kind === "text" || l.kind === "report" || l.kind === "silence") && roomAddressSlug(l.sender) !== null)
        .map((l) => ({ id: String(l.seq), source: l.sender, at: timeOf(l.at), speaker: l.kind === "silence" ? null : participantName(l.sender, agents) })),
    [lines, agents],
  );
  useReplyAnnouncer(roomId, column, underWay, finished);
}

export function RoomView({ roomId, room, agents, onOpenAgentChat }: { roomId: string; room: RoomRecord | undefined; agents: readonly AgentRecord[]; onOpenAgentChat: (slug: string) => void }) {
  const lines = useChatStore((s) => s.roomTranscripts[roomId] ?? NO_LINES);
  const speakers = useChatStore((s) => s.roomSpeakers[roomId] ?? EMPTY_ROOM_TURNS);
  const live = useChatStore((s) => s.roomLive[roomId] ?? NO_LIVE);
  const permissions = useChatStore((s) => s.roomPendingPermissions[roomId] ?? NO_PERMISSIONS);
  const limits = useChatStore((s) => s.roomLimitNotices[roomId] ?? NO_LIMITS);
  const verbose = useChatStore((s) => s.verbose);
  const streamingPref = useChatStore((s) => s.streaming);
  const turns = roomTurnsInFlight(room, speakers);
  const closed = isClosedRoom(room);
  // While turns are in flight the view redraws every 30 s, so their elapsed times move on.
  const now = useNow(ELAPSED_REFRESH_MS, turns.length > 0);
  const changeToken = useMemo(() => ({ lines, turns, live, permissions, limits }), [lines, turns, live, permissions, limits]);
  const { ref, pinned } = useChatScroll({ chatKey: roomId, messageCount: lines.length, changeToken, forceScrollCounter: 0, attentionScrollCounter: 0 });

  useTurnAnnouncer(roomId, ref, turns, lines, agents);

  const speakingSlugs = new Set(turns.map((t) => roomAddressSlug(t.speaker)).filter((s): s is string => s !== null));
  const idleLive = closed ? [] : Object.entries(live).filter(([slug]) => !speakingSlugs.has(slug));
  const nameOf = (slug: string) => agents.find((a) => a.slug === slug)?.name || slug;
  const [lineWindow, setLineWindow] = useState({ roomId, shown: ROOM_LINES_SHOWN });
  const shownCount = lineWindow.roomId === roomId ? lineWindow.shown : ROOM_LINES_SHOWN;
  const hidden = Math.max(0, lines.length - shownCount);
  const shownLines = useMemo(() => (hidden > 0 ? lines.slice(hidden) : lines), [lines, hidden]);

  // A found line: shown (the earlier lines with it when it is among them), brought into view and marked.
  const target = useSearchUi((s) => (s.target && "roomId" in s.target.where && s.target.where.roomId === roomId ? s.target : null));
  useEffect(() => {
    if (!target) return;
    const at = lines.findIndex((l) => l.seq === target.seq);
    if (at >= 0 && at < hidden) setLineWindow({ roomId, shown: lines.length - at + 3 });
  }, [target, lines, hidden, roomId]);
  const shownTarget = useMemo(() => (target ? roomLineTarget(target.serial, target.words, target.seq) : null), [target]);
  useTargetInView(ref, shownTarget, () => {
    // The reader is at the line now: following the end must not take them away.
    pinned.current = false;
  });

  return (
    <div className="chat-scroll room-view" ref={ref} data-room-view={roomId} tabIndex={-1}>
      <div className="chat-column">
        {lines.length === 0 && (
          <p className="room-empty" data-room-empty>
            {closed ? "This room ended with nothing said." : "Waiting for the first turn…"}
          </p>
        )}
        {hidden > 0 && (
          <button type="button" className="btn btn-sm btn-ghost room-earlier" onClick={() => setLineWindow({ roomId, shown: shownCount + ROOM_LINES_SHOWN })} data-room-earlier>
            Show earlier lines ({hidden})
          </button>
        )}
        <Transcript lines={shownLines} agents={agents} streamingPref={streamingPref} />
        {Object.values(permissions).map((p) => (
          <PermissionCard
            key={p.tool_use_id}
            request={p}
            agentSlug={p.agentSlug}
            agentName={nameOf(p.agentSlug)}
            onDecided={() => useChatStore.getState().removeRoomPermissionRequest(roomId, p.tool_use_id)}
            afterAnswer={groupComposerBox}
          />
        ))}
        {Object.values(limits).map((n) => (
          <LimitNoticeCard key={n.request_id} notice={n} agents={agents} onOpenChat={onOpenAgentChat} />
        ))}
        {idleLive.map(([slug, entry]) => (
          <div key={slug} className="room-line room-live" data-room-live={slug}>
            <div className="msg-head">
              <ParticipantAvatar address={`agent:${slug}`} agents={agents} size={22} />
              <span className="msg-name">{nameOf(slug)}</span>
            </div>
            <LiveBlock entry={entry} verbose={verbose} streamingPref={streamingPref} speaking={false} />
          </div>
        ))}
        {turns.map((turn) => (
          <TurnInFlight key={turn.speaker} turn={turn} agents={agents} live={live[roomAddressSlug(turn.speaker) ?? ""]} verbose={verbose} streamingPref={streamingPref} now={now} />
        ))}
      </div>
    </div>
  );
}
