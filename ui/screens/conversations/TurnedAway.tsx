// The senders and groups the agent's channels turned away, at the bottom of
// the conversations column: allow (WhatsApp) or dismiss each one.

import { useEffect, useState } from "react";
import { errorText } from "../../core/api/base";
import { api } from "../../core/api/catalogue";
import { relativeAge } from "../../core/chatList";
import type { TurnedAwayEntry } from "../../core/conversations/lists";
import { refreshConversations } from "../../core/conversations/useConversations";
import { focusPastLeaving } from "../common/focusAfter";

type Decision = "allow" | "dismiss";

function channelName(channel: string | null | undefined): string {
  return channel === "telegram" ? "Telegram" : "WhatsApp";
}

function seenAge(seconds: number | null | undefined, now: number): string {
  return typeof seconds === "number" ? relativeAge(new Date(seconds * 1000).toISOString(), now) : "";
}

type Props = { agentId: string; agentName: string; entries: TurnedAwayEntry[]; failed: boolean; now: number };

/** What was decided and said here belongs to one agent: another agent's list starts afresh. */
export function TurnedAway(props: Props) {
  return <TurnedAwayList key={props.agentId} {...props} />;
}

function TurnedAwayList({ agentId, agentName, entries, failed, now }: Props) {
  // Each decided entry with the time it had last been seen when the user decided.
  const [decided, setDecided] = useState<Record<string, number | null>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [notes, setNotes] = useState<string[]>([]);

  // Once the daemon's list has let a decided entry go, the mark goes too: the
  // same sender turned away again later is a new arrival.
  useEffect(() => {
    setDecided((d) => {
      const listed = new Set(entries.map((e) => e.key));
      const kept = Object.entries(d).filter(([key]) => listed.has(key));
      return kept.length === Object.keys(d).length ? d : Object.fromEntries(kept);
    });
  }, [entries]);

  const hidden = (e: TurnedAwayEntry) => {
    if (!(e.key in decided)) return false;
    const seen = decided[e.key];
    // Seen again since the decision: it was turned away anew.
    return !(typeof e.last_seen === "number" && seen !== null && e.last_seen > seen);
  };
  const shown = entries.filter((e) => !hidden(e));
  if (shown.length === 0 && notes.length === 0 && !failed) return null;

  const decide = async (entry: TurnedAwayEntry, action: Decision, from: HTMLElement) => {
    // Gone at once, with the keyboard on to the next entry; a refusal brings it back with the daemon's words.
    focusPastLeaving(from.closest<HTMLElement>("[data-turned-away-entry]"), "[data-turned-away-entry]");
    setDecided((d) => ({ ...d, [entry.key]: typeof entry.last_seen === "number" ? entry.last_seen : null }));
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
              <button type="button" className="btn btn-sm" onClick={(ev) => void decide(e, "allow", ev.currentTarget)}>
                Allow
              </button>
            )}
            <button type="button" className="btn btn-sm btn-ghost" onClick={(ev) => void decide(e, "dismiss", ev.currentTarget)}>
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
