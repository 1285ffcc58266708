// The messages of a read-only transcript: the agent's replies as the chat
// draws them, the people's lines read out of the channel markup, and a
// divider whenever the day changes in a watched session.

import { Fragment, memo, useMemo } from "react";
import type { HistoryMessage } from "../../core/api/types";
import { channelLineMarkdown, parseChannelMessage } from "../../core/conversations/channelMessage";
import { dayKey, dayLabel } from "../../core/conversations/transcript";
import { historyToMessages } from "../../core/connection/history";
import type { AgentRecord, Message } from "../../core/store/types";
import { MessageView } from "../render/MessageView";

/** A person's message as lines of its senders; a listening record gets its header. */
const PeopleMessage = memo(function PeopleMessage({ message, label, agentName }: { message: Message; label: string; agentName: string }) {
  const parsed = useMemo(() => parseChannelMessage(message.content), [message.content]);
  return (
    <>
      {parsed.listeningGroup !== null && <div className="ro-group-head">Group messages (not addressed to {agentName})</div>}
      {parsed.lines.map((line, i) => (
        <MessageView key={i} message={{ ...message, id: `${message.id}:${i}`, content: channelLineMarkdown(line) }} side="left" label={line.sender ?? label} />
      ))}
    </>
  );
});

export function TranscriptMessages({
  history,
  fallbackTime,
  agent,
  userLabel,
  dividers,
  now,
}: {
  history: readonly HistoryMessage[];
  /** The time of a first message that has none (the session's last message time). */
  fallbackTime: number;
  agent: AgentRecord | undefined;
  userLabel: string;
  dividers: boolean;
  now: number;
}) {
  const messages = useMemo(() => historyToMessages(history, fallbackTime), [history, fallbackTime]);
  const agentName = agent?.name || "your agent";
  let lastDay = "";
  return (
    <>
      {messages.map((m) => {
        const ms = m.timestamp.getTime();
        const day = dividers ? dayKey(ms) : "";
        const divider = dividers && day !== lastDay ? dayLabel(ms, now) : null;
        lastDay = day;
        return (
          <Fragment key={m.id}>
            {divider && (
              <div className="ro-day" data-day-divider>
                {divider}
              </div>
            )}
            {m.role === "user" ? <PeopleMessage message={m} label={userLabel} agentName={agentName} /> : <MessageView message={m} agent={agent} side="right" />}
          </Fragment>
        );
      })}
    </>
  );
}
