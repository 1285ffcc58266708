// The senders and groups the agent's channels turned away, at the bottom of
// the conversations column: allow (WhatsApp) or dismiss each one.

import { useState } from "react";
import { errorText } from "../../core/api/base";
import { api } from "../../core/api/catalogue";
import { relativeAge } from "../../core/chatList";
import type { TurnedAwayEntry } from "../../core/conversations/lists";
import { refreshConversations } from "../../core/conversations/useConversations";

type Decision = "allow" | "dismiss";

function channelName(channel: string | null | undefined): string {
  return channel === "telegram" ? "Telegram" : "WhatsApp";
}

function seenAge(seconds: number | null | undefined, now: number): string {
  return typeof seconds === "number" ? relativeAge(new Date(seconds * 1000).toISOString(), now) : "";
}

export function TurnedAway({ agentId, agentName, entries, failed, now }: { agentId: string; agentName: string; entries: TurnedAwayEntry[]; failed: boolean; now: number }) {
  const [decided, setDecided] = useState<Record<string, true>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [notes, setNotes] = useState<string[]>([]);
  const shown = entries.filter((e) => !decided[e.key]);
  if (shown.length === 0 && notes.length === 0 && !failed) return null;

  const decide = async (entry: TurnedAwayEntry, action: Decision) => {
    // Gone at once; a refusal brings it back with the daemon's words.
    setDecided((d) => ({ ...d, [entry.key]: true }));
    setErrors(({ [entry.key]: _gone, ...rest }) => rest);
    try {
      const reply = await api.decideTurnedAway(agentId, entry.key, action);
      if (action === "allow" && reply?.live === false) setNotes((n) => [...n, `Allowed — takes effect when ${agentName} starts.`]);
      refreshConversations();
    } catch (err) {
      setDecided(({ [entry.key]: _back, ...rest }) => rest);
      setErrors((e) => ({ ...e, [entry.key]: errorText(err) }));
    }
  };

  return (
    <section className="conv-turned-away" data-turned-away>
      <div className="conv-group-head is-static">
        <span className="conv-group-label">Turned away · {shown.length}</span>
      </div>
      {failed && <p className="conv-note">Can't refresh this list right now.</p>}
      {notes.map((n, i) => (
        <p key={i} className="conv-note" role="status">
          {n}
        </p>
      ))}
      {shown.map((e) => (
        <div key={e.key} className="conv-away" data-turned-away-entry={e.key}>
          <div className="conv-away-head">
            <span className="conv-away-name">{e.name || e.subject || e.key}</span>
            <span className="conv-age">{seenAge(e.last_seen, now)}</span>
          </div>
          {e.name && e.subject && <div className="conv-row-sub">{e.subject}</div>}
          <div className="conv-row-sub">
            {channelName(e.channel)}
            {e.kind === "group" ? (e.last_sender ? ` · Last message from ${e.last_sender}` : "") : e.preview ? ` · “${e.preview}”` : ""}
          </div>
          {e.channel === "telegram" && <div className="conv-row-sub">Add them under Settings → Channels → Telegram.</div>}
          <div className="conv-away-actions">
            {e.channel === "whatsapp" && e.can_allow && (
              <button type="button" className="btn btn-sm" onClick={() => void decide(e, "allow")}>
                Allow
              </button>
            )}
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => void decide(e, "dismiss")}>
              Dismiss
            </button>
          </div>
          {errors[e.key] && (
            <p className="conv-row-error" role="alert">
              {errors[e.key]}
            </p>
          )}
        </div>
      ))}
    </section>
  );
}
