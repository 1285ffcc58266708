// One chat message as the user reads it: notices, the user's own bubbles, and
// the agent's replies with their text, work, plans, delegations, attachments
// and copy action.

import { Component, memo, useState, type ReactNode } from "react";
import { useChatStore } from "../../core/store";
import type { Message, MessageAttachment } from "../../core/store/types";
import AgentAvatar, { type AvatarAgent } from "../avatar/Avatar";
import { useCopyAction } from "../common/clipboard";
import { AlertIcon, CardIcon, CheckIcon, CopyIcon, DocumentIcon, InfoIcon } from "../common/icons";
import { AgentStatus } from "../common/status";
import { DelegationCard } from "./DelegationCard";
import { DemoReplyNote, DemoReplyTag } from "./DemoReplyTag";
import { canCopyMessage, messageParts, withoutLeadingEmoji, type MessagePart } from "./messageParts";
import { PlanCard, PlanUpdateLine } from "./PlanCard";
import { RenderedContent } from "./RenderedContent";
import { ReplyText } from "./ReplyText";
import { WorkGroup } from "./WorkGroup";
import { tagged } from "../../core/log";

const log = tagged("MessageView");

export interface MessageAgent extends AvatarAgent {
  name?: string;
}

// Built once: a formatter is dear to make (the locale's patterns are looked up each time), and
// every message shown has a clock.
let clock: Intl.DateTimeFormat | null = null;

export function formatClock(ts: Date | string | number | undefined): string {
  if (ts === undefined) return "";
  const d = ts instanceof Date ? ts : new Date(ts);
  if (Number.isNaN(d.getTime())) return "";
  clock ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
  return clock.format(d);
}

function AttachmentView({ attachment }: { attachment: MessageAttachment }) {
  const [broken, setBroken] = useState(false);
  if (attachment.previewUrl && attachment.type.startsWith("image/") && !broken) {
    return (
      <img
        className="attachment-image"
        src={attachment.previewUrl}
        alt={attachment.filename}
        title={attachment.filename}
        onError={() => setBroken(true)}
        data-attachment="image"
      />
    );
  }
  return (
    <span className="attachment-chip" title={attachment.filename} data-attachment="file">
      <DocumentIcon size={14} />
      <span className="attachment-name">{attachment.filename}</span>
    </span>
  );
}

function Attachments({ list }: { list?: MessageAttachment[] }) {
  if (!list || list.length === 0) return null;
  return (
    <div className="attachments">
      {list.map((a, i) => (
        <AttachmentView key={`${a.filepath}-${i}`} attachment={a} />
      ))}
    </div>
  );
}

function steerText(m: Message): string | null {
  const steer = m.steer;
  if (!steer) return null;
  switch (steer.state) {
    case "waiting":
      return steer.mode === "interrupt" ? "Stopping to read this…" : "Waiting for the next step…";
    case "taken":
      return "Read while working";
    case "left":
      return "Will answer next";
    default:
      return null;
  }
}

/** `data-arrived` on a message that came in while its chat was open: it rises into place. */
const arrivedMark = (arrived: boolean | undefined) => (arrived ? { "data-arrived": "" } : {});

function SystemNotice({ message, arrived }: { message: Message; arrived?: boolean }) {
  const variant = message.variant ?? "info";
  const Icon = variant === "warning" ? AlertIcon : variant === "billing" ? CardIcon : InfoIcon;
  return (
    <div
      className={`system-notice system-${variant}`}
      data-message
      data-message-role="system"
      data-variant={variant}
      data-message-id={message.id}
      {...arrivedMark(arrived)}
    >
      <Icon size={13} />
      <span>{withoutLeadingEmoji(message.content)}</span>
    </div>
  );
}

function UserMessage({ message, side, label, arrived }: { message: Message; side: "left" | "right"; label?: string; arrived?: boolean }) {
  const steer = steerText(message);
  return (
    <div
      className={`msg msg-user side-${side}`}
      data-message
      data-message-role="user"
      data-message-id={message.id}
      data-message-root
      {...arrivedMark(arrived)}
    >
      {label && <div className="msg-label">{label}</div>}
      <Attachments list={message.attachments} />
      {message.content.trim() !== "" && (
        <RenderedContent className="bubble bubble-user">
          <ReplyText text={message.content} tone="user" />
        </RenderedContent>
      )}
      <div className="msg-foot">
        <time className="msg-time">{formatClock(message.timestamp)}</time>
        {steer && <span className="steer-state" data-steer-state={message.steer?.state}>{steer}</span>}
      </div>
      {message.steer?.state === "error" && (
        <div className="steer-error" role="alert">
          <AlertIcon size={13} />
          This may not have reached the agent. Send it again if you don't get an answer.
        </div>
      )}
    </div>
  );
}

function PartView({ part, streaming }: { part: MessagePart; streaming: boolean }) {
  switch (part.kind) {
    case "text":
      return <ReplyText text={part.text} streaming={streaming} caret={part.caret} />;
    case "work":
      return <WorkGroup calls={part.calls} chips={part.chips} />;
    case "plan-card":
      return <PlanCard call={part.call} />;
    case "plan-update":
      return <PlanUpdateLine call={part.call} />;
    case "delegate":
      return <DelegationCard call={part.call} childCalls={part.children} />;
  }
}

function CopyMessage({ text }: { text: string }) {
  const [state, copy] = useCopyAction();
  return (
    <button type="button" className="msg-action" data-copy-message data-copy-state={state} onClick={() => void copy(text)}>
      {state === "copied" ? <CheckIcon size={13} /> : state === "failed" ? <AlertIcon size={13} /> : <CopyIcon size={13} />}
      {state === "copied" ? "Copied" : state === "failed" ? "Copy failed" : "Copy"}
    </button>
  );
}

function AssistantMessage({
  message,
  agent,
  side,
  label,
  planMessageId,
  arrived,
  demoNote,
}: {
  message: Message;
  agent?: MessageAgent | null;
  side: "left" | "right";
  label?: string;
  planMessageId?: string | null;
  arrived?: boolean;
  demoNote?: boolean;
}) {
  const verbose = useChatStore((s) => s.verbose);
  const streamingPref = useChatStore((s) => s.streaming);
  const streaming = message.streaming === true;
  const parts = messageParts(message, { planMessageId, verbose, streaming: streamingPref });
  const hasAttachments = (message.attachments?.length ?? 0) > 0;
  if (!streaming && parts.length === 0 && !hasAttachments) return null;

  return (
    <div
      className={`msg msg-agent side-${side}`}
      data-message
      data-message-role="assistant"
      data-message-id={message.id}
      data-streaming={streaming ? "true" : "false"}
      data-message-root
      {...arrivedMark(arrived)}
    >
      <div className="msg-head">
        <AgentAvatar agent={agent ?? null} size={22} />
        <span className="msg-name">{label ?? (agent?.name || "Agent")}</span>
        {streaming ? <AgentStatus status="working" /> : <time className="msg-time">{formatClock(message.timestamp)}</time>}
        {!streaming && <DemoReplyTag message={message} />}
        {canCopyMessage(message) && (
          <div className="msg-actions">
            <CopyMessage text={message.content} />
          </div>
        )}
      </div>
      {/* Not a live region: the chat reads the reply out once it has finished. */}
      <RenderedContent className="msg-parts" aria-busy={streaming || undefined} data-reply-of={message.id}>
        {parts.map((p, i) => (
          <PartView key={i} part={p} streaming={streaming} />
        ))}
        {streaming && parts.length === 0 && (
          <div className="msg-pending" aria-hidden="true">
            <span />
            <span />
            <span />
          </div>
        )}
      </RenderedContent>
      <Attachments list={message.attachments} />
      {demoNote && !streaming && <DemoReplyNote />}
    </div>
  );
}

export interface MessageViewProps {
  message: Message;
  agent?: MessageAgent | null;
  side?: "left" | "right";
  label?: string;
  /** The message that carries the plan card; leave out to let every message show its own. */
  planMessageId?: string | null;
  /** It came in while its chat was on screen (it rises into place). */
  arrived?: boolean;
  /** The chat's first demo reply: the line on connecting a model goes under it. */
  demoNote?: boolean;
}

/**
 * One message that cannot be drawn (a record from an older page or an odd
 * daemon reply) must not take the whole chat down with it: it is shown as its
 * plain text instead.
 */
class MessageBoundary extends Component<{ message: Message; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    log.warn(`message ${this.props.message.id} could not be drawn:`, error);
  }
  componentDidUpdate(previous: { message: Message }) {
    if (this.state.failed && previous.message !== this.props.message) this.setState({ failed: false });
  }
  render() {
    if (!this.state.failed) return this.props.children;
    const { message } = this.props;
    const text = typeof message.content === "string" ? message.content : "";
    return (
      <div className="msg msg-unreadable" data-message data-message-role={message.role} data-message-id={message.id} data-unreadable>
        <div className="msg-unreadable-note">
          <AlertIcon size={13} />
          Part of this message could not be shown.
        </div>
        {text.trim() !== "" && <div className="msg-unreadable-text">{text}</div>}
      </div>
    );
  }
}

function MessageBody({ message, agent, side, label, planMessageId, arrived, demoNote }: MessageViewProps) {
  if (message.role === "system") return <SystemNotice message={message} arrived={arrived} />;
  if (message.role === "user") return <UserMessage message={message} side={side ?? "right"} label={label} arrived={arrived} />;
  return (
    <AssistantMessage message={message} agent={agent} side={side ?? "left"} label={label} planMessageId={planMessageId} arrived={arrived} demoNote={demoNote} />
  );
}

export const MessageView = memo(function MessageView(props: MessageViewProps) {
  return (
    <MessageBoundary message={props.message}>
      <MessageBody {...props} />
    </MessageBoundary>
  );
});
