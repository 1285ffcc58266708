// A turn still running in a session the user only reads: the prompt it got,
// its tool calls as they happen, how long it has been thinking and what it is
// doing right now.

import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import type { RunningTurn as RunningTurnData } from "../../core/api/types";
import { parseStamp } from "../../core/chatKeys";
import { channelLineMarkdown, cutIncompleteMarkup, parseChannelMessage } from "../../core/conversations/channelMessage";
import { LiveCalls } from "../../core/conversations/liveCalls";
import { currentStepText, durationText } from "../../core/conversations/transcript";
import { useChatStore } from "../../core/store";
import type { AgentRecord } from "../../core/store/types";
import { ReplyText } from "../render/ReplyText";
import { useNow } from "../conversations/useNow";
import { WorkGroup } from "../render/WorkGroup";

export function RunningTurn({ agent, sessionSlug, running }: { agent: AgentRecord; sessionSlug: string; running: RunningTurnData }) {
  const [live] = useState(() => new LiveCalls());
  useEffect(() => {
    live.follow(agent.slug, sessionSlug, running.turn_id || null);
  }, [live, agent.slug, sessionSlug, running.turn_id]);
  useEffect(() => () => live.stop(), [live]);
  const calls = useStore(live.view, (v) => v.calls);
  const verbose = useChatStore((s) => s.verbose);
  const waiting = useChatStore((s) => s.agentNotify[agent.id]?.hasPendingPermission === true || Object.keys(s.agentPendingPermissions[agent.id] ?? {}).length > 0);
  const now = useNow(1_000);
  const prompt = useMemo(() => {
    const text = typeof running.preview === "string" ? cutIncompleteMarkup(running.preview) : "";
    return parseChannelMessage(text).lines.map(channelLineMarkdown).filter((l) => l.trim() !== "").join("\n\n");
  }, [running.preview]);
  const started = parseStamp(running.started_at);
  const step = currentStepText(calls, now);

  return (
    <div className="ro-running" data-running-turn={running.turn_id}>
      {prompt !== "" && (
        <div className="ro-received">
          <div className="ro-received-label">Received</div>
          <ReplyText text={prompt} tone="user" />
        </div>
      )}
      {verbose && calls.length > 0 && <WorkGroup calls={[...calls]} chips={[]} />}
      <div className="ro-thinking">
        <span className="msg-pending" aria-hidden="true">
          <span />
          <span />
          <span />
        </span>
        {started === null ? `${agent.name} is thinking` : `${agent.name} is thinking · ${durationText((now - started) / 1000)}`}
      </div>
      {step && <div className="ro-step">{step}</div>}
      {waiting && (
        <button
          type="button"
          className="ro-link"
          onClick={() => {
            const s = useChatStore.getState();
            s.setActiveSessionSlug(null);
            s.setActiveArchivedChat(null);
            s.setActiveChat(agent.id, agent.id);
          }}
        >
          Waiting for your approval in Main chat
        </button>
      )}
    </div>
  );
}
