// An agent's live chat: the transcript, the cards that wait for the user, and
// the working indicator.

import { useEffect, useMemo, useRef } from "react";
import { useChatStore } from "../../core/store";
import type { AgentRecord, LimitFallbackRequest, Message, PermissionRequest } from "../../core/store/types";
import AgentAvatar from "../avatar/Avatar";
import { ChevronDownIcon } from "../common/icons";
import { agentComposerBox } from "../composer/Composer";
import { AgentStatus } from "../common/status";
import { demoNoteMark, demoNotePlace } from "../render/DemoReplyTag";
import { MessageView } from "../render/MessageView";
import { planCardMessageId } from "../render/timeline";
import { LimitCard, PermissionCard } from "./DecisionCards";
import { useChatScroll } from "./useChatScroll";
import { useFindInView } from "./useFindInView";
import { useMessageWindow, type WindowEdge } from "./useMessageWindow";
import { useReplyAnnouncer, type FinishedReply, type ReplyUnderWay } from "./useReplyAnnouncer";

const NO_PERMISSIONS: Record<string, PermissionRequest> = {};
const NO_LIMITS: Record<string, LimitFallbackRequest> = {};

export function ChatView({
  agent,
  chatKey,
  messages,
  thinking,
  forceScrollCounter,
  attentionScrollCounter,
}: {
  agent: AgentRecord | null | undefined;
  chatKey: string;
  messages: Message[];
  thinking: boolean;
  forceScrollCounter: number;
  attentionScrollCounter: number;
}) {
  const permissions = useChatStore((s) => s.agentPendingPermissions[chatKey] ?? NO_PERMISSIONS);
  const limits = useChatStore((s) => s.agentPendingLimitFallbacks[chatKey] ?? NO_LIMITS);
  const planId = useMemo(() => planCardMessageId(messages), [messages]);
  const noteMark = useChatStore((s) => (agent ? s.agentOverrides[agent.slug]?.demoNoteAt : undefined));
  const demoNoteId = useMemo(() => demoNotePlace(messages, noteMark), [messages, noteMark]);
  // The agent's first demo reply keeps its note; no later chat of the agent repeats it.
  useEffect(() => {
    if (!agent || noteMark !== undefined || demoNoteId === null) return;
    const reply = messages.find((m) => m.id === demoNoteId);
    if (reply) useChatStore.getState().setAgentOverride(agent.slug, { demoNoteAt: demoNoteMark(reply) });
  }, [agent, noteMark, demoNoteId, messages]);
  const permissionList = Object.values(permissions);
  const limitList = Object.values(limits);
  // A fresh token whenever anything the reader follows changes.
  const changeToken = useMemo(() => ({ messages, thinking, permissions, limits }), [messages, thinking, permissions, limits]);
  // The transcript's window and its scrolling share where the window stops short of the end.
  const edge = useRef<WindowEdge>({ cut: false, release: () => {} });
  const { ref, pinned, away, scrollToEnd } = useChatScroll({
    chatKey,
    messageCount: messages.length,
    changeToken,
    forceScrollCounter,
    attentionScrollCounter,
    edge,
  });
  const { shown, cut, showFrom } = useMessageWindow({ messages, chatKey, scrollRef: ref, pinned, edge });
  useFindInView({ chatKey, scrollRef: ref, pinned, showFrom, scrollToEnd });
  const arrived = useArrivals(chatKey, messages);
  const name = agent?.name;
  const streamingReplies = useMemo<ReplyUnderWay[]>(() => messages.filter((m) => m.streaming === true).map((m) => ({ source: m.id })), [messages]);
  const finishedReplies = useMemo<FinishedReply[]>(
    () => messages.filter((m) => m.role === "assistant" && m.streaming !== true).map((m) => ({ id: m.id, source: m.id, speaker: name || "Agent" })),
    [messages, name],
  );
  useReplyAnnouncer(chatKey, ref, streamingReplies, finishedReplies);
  // Notices such as "Connected" do not make a conversation.
  const empty =
    !messages.some((m) => m.role === "user" || m.role === "assistant") && !thinking && permissionList.length === 0 && limitList.length === 0;

  return (
    <>
    <div className="chat-scroll" ref={ref} data-chat-view data-chat-key={chatKey} tabIndex={-1}>
      <div className="chat-column">
        {empty && (
          <div className="chat-empty" data-chat-empty>
            <AgentAvatar agent={agent ?? null} size={80} />
            <p className="chat-empty-text">What should {name || "your agent"} work on?</p>
          </div>
        )}
        {shown.map((m) => (
          <MessageView key={m.id} message={m} agent={agent} planMessageId={planId} arrived={arrived.has(m.id)} demoNote={m.id === demoNoteId} />
        ))}
        {permissionList.map((p) => (
          <PermissionCard
            key={p.tool_use_id}
            request={p}
            agentSlug={agent?.slug ?? ""}
            agentName={name}
            onDecided={() => useChatStore.getState().removePermissionRequest(chatKey, p.tool_use_id)}
            afterAnswer={agentComposerBox}
          />
        ))}
        {limitList.map((q) => (
          <LimitCard
            key={q.request_id}
            request={q}
            agentSlug={agent?.slug ?? ""}
            agentName={name}
            onDecided={() => useChatStore.getState().removeLimitFallbackRequest(chatKey, q.request_id)}
            afterAnswer={agentComposerBox}
          />
        ))}
        {thinking && (
          <div className="thinking-row" data-thinking>
            <AgentAvatar agent={agent ?? null} size={22} />
            <span className="msg-name">{name || "Agent"}</span>
            <AgentStatus status="working" />
          </div>
        )}
      </div>
    </div>
    {(away || cut) && (
      <button type="button" className="chat-jump btn btn-sm" data-jump-latest onClick={() => scrollToEnd("instant" as ScrollBehavior)}>
        <ChevronDownIcon size={13} />
        Jump to latest
      </button>
    )}
    </>
  );
}

/**
 * The messages that came in at the end while the chat was open: they rise
 * into place. What the chat held when it opened, history merged in above it,
 * and older messages brought in by scrolling up simply appear.
 */
function useArrivals(chatKey: string, messages: Message[]): ReadonlySet<string> {
  const seen = useRef<{ key: string; ids: Set<string> } | null>(null);
  const arrived = useRef(new Set<string>());
  if (!seen.current || seen.current.key !== chatKey || (seen.current.ids.size === 0 && messages.length > 0)) {
    seen.current = { key: chatKey, ids: new Set(messages.map((m) => m.id)) };
    arrived.current = new Set();
  }
  const { ids } = seen.current;
  let lastSeen = -1;
  messages.forEach((m, i) => {
    if (ids.has(m.id)) lastSeen = i;
  });
  messages.forEach((m, i) => {
    if (ids.has(m.id)) return;
    ids.add(m.id);
    if (i > lastSeen) arrived.current.add(m.id);
  });
  return arrived.current;
}
