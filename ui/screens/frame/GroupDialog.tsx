// One dialog for the three group edits: create a group, rename it, add agents to it.

import { useEffect, useId, useRef, useState } from "react";
import { errorText } from "../../core/api/base";
import { addGroupMembers, createGroup, memberAddress, renameGroup } from "../../core/groups";
import type { AgentGroup, AgentRecord } from "../../core/store/types";
import AgentAvatar from "../avatar/Avatar";
import { useDialogFocus } from "../common/dialogFocus";

export type GroupDialogMode = { kind: "create" } | { kind: "rename"; group: AgentGroup } | { kind: "add"; group: AgentGroup };

export function GroupDialog({ mode, agents, onClose }: { mode: GroupDialogMode; agents: AgentRecord[]; onClose: () => void }) {
  const [name, setName] = useState(mode.kind === "rename" ? mode.group.name : "");
  const [picked, setPicked] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const titleId = useId();
  const nameId = useId();

  const listed =
    mode.kind === "add" ? agents.filter((a) => !mode.group.members.includes(memberAddress(a.slug))) : mode.kind === "create" ? agents : [];
  const title = mode.kind === "create" ? "New group" : mode.kind === "rename" ? `Rename ${mode.group.name}` : `Add agents to ${mode.group.name}`;
  const button = mode.kind === "create" ? "Create group" : mode.kind === "rename" ? "Rename" : "Add";
  const enabled = !saving && (mode.kind === "add" ? picked.length > 0 : name.trim() !== "");

  useEffect(() => {
    nameRef.current?.focus();
  }, []);

  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(dialogRef, { onEscape: () => !saving && onClose() });

  const submit = async () => {
    if (!enabled) return;
    setSaving(true);
    setError(null);
    try {
      if (mode.kind === "create") await createGroup(name, picked);
      else if (mode.kind === "rename") await renameGroup(mode.group, name);
      else await addGroupMembers(mode.group, picked);
      setSaving(false);
      onClose();
    } catch (err) {
      setSaving(false);
      setError(errorText(err));
    }
  };

  const toggle = (slug: string) => setPicked((p) => (p.includes(slug) ? p.filter((s) => s !== slug) : [...p, slug]));

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !saving) onClose();
      }}
    >
      <div ref={dialogRef} className="dialog dialog-wide" role="dialog" aria-modal="true" aria-labelledby={titleId} data-group-dialog={mode.kind}>
        <h2 id={titleId} className="dialog-title">
          {title}
        </h2>
        {mode.kind !== "add" && (
          <div className="dialog-field">
            <label htmlFor={nameId} className="field-label">
              Name
            </label>
            <input
              id={nameId}
              ref={nameRef}
              className="input"
              value={name}
              placeholder="Morning standup"
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void submit();
              }}
            />
          </div>
        )}
        {mode.kind !== "rename" && (
          <div className="dialog-field">
            <div className="field-label">{mode.kind === "add" ? "Agents not in this group" : "Who is in it"}</div>
            {listed.length === 0 ? (
              <p className="muted-line">
                {mode.kind === "add"
                  ? "Every agent on this machine is already in this group."
                  : "There are no agents on this machine yet."}
              </p>
            ) : (
              <ul className="pick-list">
                {listed.map((a) => (
                  <li key={a.id}>
                    <label className="pick-row">
                      <input type="checkbox" checked={picked.includes(a.slug)} onChange={() => toggle(a.slug)} />
                      <AgentAvatar agent={a} size={24} />
                      <span className="pick-name">{a.name}</span>
                      <span className="pick-slug">@{a.slug}</span>
                    </label>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
        {mode.kind === "create" && (
          <p className="dialog-note">A message with no @mention reaches everyone here. You can add and remove agents later.</p>
        )}
        {error && (
          <p className="dialog-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn btn-ghost" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" disabled={!enabled} onClick={() => void submit()}>
            {saving ? (
              <>
                <span className="spinner" /> Saving…
              </>
            ) : (
              button
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
