// "Team": the people who see everything the agent remembers. Each change is
// applied to the team list as it is in the file at that moment; entries this
// screen cannot read are kept as they are.

import { useRef, useState } from "react";
import { flushSync } from "react-dom";
import { errorText } from "../../../core/api";
import type { AgentConfig } from "../../../core/api/types";
import { ConfigShapeError, getPath, setPath } from "../../../core/settings/configDoc";
import { checkNewMember, keyLabel, memberActive, readTeam, sameMember, teamAfter, type TeamKind, type TeamMember } from "../../../core/settings/permissions";
import { savedText } from "../../../core/settings/saveChain";
import type { AgentConfigState } from "../useAgentConfig";
import { Section } from "../widgets";

const NOT_A_LIST = "team in this agent's quor.yaml is not a list. Correct it in the file first, then try again.";

const KINDS: ReadonlyArray<{ value: TeamKind; label: string }> = [
  { value: "whatsapp", label: "WhatsApp number" },
  { value: "whatsapp-lid", label: "WhatsApp ID" },
  { value: "telegram", label: "Telegram user ID" },
];

export function TeamSection({ doc, save }: { doc: AgentConfig | null; save: AgentConfigState["save"] }) {
  const [name, setName] = useState("");
  const [kind, setKind] = useState<TeamKind>("whatsapp");
  const [number, setNumber] = useState("");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  // The row asking "Remove … from the team?": its place and who was there when asked.
  const [removing, setRemoving] = useState<{ row: number; member: TeamMember } | null>(null);
  const team = doc ? readTeam(doc) : [];
  const nameField = useRef<HTMLInputElement>(null);

  const write = async (change: { add: TeamMember } | { remove: TeamMember }) => {
    setBusy(true);
    setStatus(null);
    try {
      const result = await save((current) => {
        const list = getPath(current, "team");
        // Something other than a list is the user's to correct, never ours to replace.
        if (list !== undefined && list !== null && !Array.isArray(list)) throw new ConfigShapeError(NOT_A_LIST);
        return setPath(current, "team", teamAfter(list, change));
      }, "Update team");
      setStatus({ text: savedText(result.reply), error: false });
      return true;
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
      return false;
    } finally {
      setBusy(false);
    }
  };

  const add = async () => {
    const check = checkNewMember(name, kind, number, team);
    if (!check.ok) {
      setStatus({ text: check.message, error: true });
      return;
    }
    if (await write({ add: check.member })) {
      setName("");
      setNumber("");
    }
  };

  const disabled = busy || doc === null;
  return (
    <Section
      title="Team"
      hint="People on the team see everything this agent remembers when they write to it one-to-one: every conversation and every note. Everyone else only sees their own conversation. Add someone with the number or ID their chat arrives with."
      role="team"
    >
      <p className="st-hint">Sees all of this agent's memory and every conversation, and can create recurring schedules.</p>
      <ul className="st-list-rows" data-team-list>
        {team.map((m, i) => (
          <li key={`${m.name}-${i}`} className="st-list-row" data-team-member={m.name}>
            <span className="st-list-row-main">
              <strong>{m.name}</strong> {m.keys.map(keyLabel).join(", ")}
              {!memberActive(m) && <span className="st-badge is-danger">Not active: key not recognised</span>}
            </span>
            {removing !== null && removing.row === i && sameMember(removing.member, m) ? (
              <span className="st-row">
                <span>Remove {m.name} from the team?</span>
                <button
                  type="button"
                  className="btn btn-sm btn-danger"
                  disabled={disabled}
                  onClick={() =>
                    void write({ remove: m }).then((removed) => {
                      flushSync(() => setRemoving(null));
                      // The row is gone with the focus in it: the keyboard goes on at the form for adding someone.
                      if (removed) nameField.current?.focus();
                    })
                  }
                >
                  Remove
                </button>
                <button
                  type="button"
                  className="btn btn-sm btn-ghost"
                  autoFocus
                  onClick={(e) => {
                    const row = e.currentTarget.closest("li");
                    flushSync(() => setRemoving(null));
                    row?.querySelector("button")?.focus();
                  }}
                >
                  Cancel
                </button>
              </span>
            ) : (
              <button type="button" className="btn btn-sm btn-ghost" disabled={disabled} onClick={() => setRemoving({ row: i, member: m })}>
                Remove
              </button>
            )}
          </li>
        ))}
      </ul>
      <div className="st-row st-team-add">
        <label className="st-field">
          <span className="field-label">Name</span>
          <input ref={nameField} className="input" value={name} disabled={disabled} onChange={(e) => setName(e.target.value)} data-team-name />
        </label>
        <label className="st-field">
          <span className="field-label">Kind</span>
          <select className="input st-select" value={kind} disabled={disabled} onChange={(e) => setKind(e.target.value as TeamKind)} data-team-kind>
            {KINDS.map((k) => (
              <option key={k.value} value={k.value}>
                {k.label}
              </option>
            ))}
          </select>
        </label>
        <label className="st-field">
          <span className="field-label">Number or ID</span>
          <input className="input st-mono" value={number} disabled={disabled} onChange={(e) => setNumber(e.target.value)} data-team-number />
        </label>
        <button type="button" className="btn btn-sm btn-primary" disabled={disabled} onClick={() => void add()} data-team-add>
          Add
        </button>
      </div>
      {status && (
        <p className={`st-status ${status.error ? "is-error" : "is-saved"}`} role={status.error ? "alert" : "status"}>
          {status.text}
        </p>
      )}
    </Section>
  );
}
