// Who may write on WhatsApp: paired senders, and for the sidecar the allowed
// groups, each with the recently turned-away ones to add. The recent lists
// are polled only while the channel is on, the page is seen and the window
// has the focus.

import { useCallback, useEffect, useState } from "react";
import { api } from "../../../core/api";
import { isObject } from "../../../core/guards";
import { addEntry, groupError, normaliseGroup, normaliseSender, senderError, type WhatsAppSettings } from "../../../core/settings/whatsapp";
import { ChipInput } from "../shared/ChipInput";
import { usePoll } from "../shared/usePoll";

export const RECENT_POLL_MS = 5_000;

interface ListProps {
  agentId: string;
  form: WhatsAppSettings;
  setForm: (update: (f: WhatsAppSettings) => WhatsAppSettings) => void;
  /** The saved settings (the polls follow what is saved, not what is being edited). */
  saved: WhatsAppSettings;
}

function useRecent<T>(load: () => Promise<T[]>, active: boolean): T[] {
  const [items, setItems] = useState<T[]>([]);
  const tick = useCallback(async () => {
    try {
      setItems(await load());
    } catch {
      setItems([]);
    }
  }, [load]);
  useEffect(() => {
    if (!active) setItems([]);
  }, [active]);
  // The first look waits for the window's focus too, like every look after it.
  usePoll(tick, RECENT_POLL_MS, { active, needsFocus: true, atOnce: true });
  return items;
}

export function PairedSenders({ agentId, form, setForm, saved }: ListProps) {
  const [typed, setTyped] = useState("");
  const [error, setError] = useState<string | null>(null);
  const active = saved.enabled;
  const load = useCallback(
    async () =>
      (await api.getRecentUnpaired(agentId)).senders.flatMap((s) => (isObject(s) && typeof s.sender === "string" ? [s.sender] : [])),
    [agentId],
  );
  const recent = useRecent(load, active).filter((s) => !form.pairedSenders.includes(s));

  const add = (raw: string) => {
    const out = addEntry(form.pairedSenders, raw, normaliseSender, senderError);
    if (!out.ok) {
      setError(out.message);
      return;
    }
    setForm((f) => ({ ...f, pairedSenders: out.list }));
    setTyped("");
    setError(null);
  };

  return (
    <div className="st-subsection" data-paired-senders>
      <h4 className="sk-group-title">Paired senders</h4>
      <ChipInput
        label="Add a phone number or WhatsApp ID"
        listLabel="Paired senders"
        items={form.pairedSenders}
        onRemove={(item) => setForm((f) => ({ ...f, pairedSenders: f.pairedSenders.filter((s) => s !== item) }))}
        value={typed}
        onChange={setTyped}
        onAdd={() => add(typed)}
        addOnBlur
        placeholder="+5218112345678 or lid:74324610425026"
        error={error}
        role="paired-senders"
      />
      <h5 className="st-field-title">Recently blocked senders</h5>
      {recent.length > 0 ? (
        <ul className="st-list-rows">
          {recent.map((s) => (
            <li key={s} className="st-list-row" data-blocked-sender={s}>
              <span className="st-list-row-main st-mono">{s}</span>
              <button type="button" className="btn btn-sm btn-ghost" onClick={() => add(s)}>
                Add
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="st-muted">
          {saved.restartRequired
            ? "Save and restart the agent to start collecting senders."
            : saved.enabled
              ? "Send a message to this agent's WhatsApp number, then come back — the sender it arrives from will appear here."
              : "Enable WhatsApp and save to start collecting senders."}
        </p>
      )}
    </div>
  );
}

export function AllowedGroups({ agentId, form, setForm, saved }: ListProps) {
  const [typed, setTyped] = useState("");
  const [error, setError] = useState<string | null>(null);
  const active = saved.enabled && saved.transport === "sidecar";
  const load = useCallback(
    async () =>
      (await api.getRecentBlockedGroups(agentId)).groups.flatMap((g) =>
        isObject(g) && typeof g.group_id === "string" ? [{ id: g.group_id, subject: typeof g.subject === "string" && g.subject !== "" ? g.subject : "Unnamed group" }] : [],
      ),
    [agentId],
  );
  const recent = useRecent(load, active).filter((g) => !form.groups.includes(g.id));

  const add = (raw: string) => {
    const out = addEntry(form.groups, raw, normaliseGroup, groupError);
    if (!out.ok) {
      setError(out.message);
      return;
    }
    setForm((f) => ({ ...f, groups: out.list }));
    setTyped("");
    setError(null);
  };

  const listenOnly = (id: string, on: boolean) =>
    setForm((f) => ({ ...f, listenOnlyGroups: on ? [...f.listenOnlyGroups.filter((g) => g !== id), id] : f.listenOnlyGroups.filter((g) => g !== id) }));

  return (
    <div className="st-subsection" data-allowed-groups>
      <h4 className="sk-group-title">Allowed groups</h4>
      <p className="st-hint">Listen only: the agent reads the group and never writes there, not even when someone mentions or replies to this number.</p>
      <ChipInput
        label="Add a group id"
        listLabel="Allowed groups"
        items={form.groups}
        onRemove={(item) => setForm((f) => ({ ...f, groups: f.groups.filter((g) => g !== item), listenOnlyGroups: f.listenOnlyGroups.filter((g) => g !== item) }))}
        value={typed}
        onChange={setTyped}
        onAdd={() => add(typed)}
        placeholder="group:120363012345678901"
        error={error}
        role="allowed-groups"
        renderExtra={(id) => (
          <label className="st-chip-extra">
            <input type="checkbox" checked={form.listenOnlyGroups.includes(id)} onChange={(e) => listenOnly(id, e.target.checked)} /> Listen only
          </label>
        )}
      />
      <h5 className="st-field-title">Recently blocked groups</h5>
      {recent.length > 0 ? (
        <ul className="st-list-rows">
          {recent.map((g) => (
            <li key={g.id} className="st-list-row" data-blocked-group={g.id}>
              <span className="st-list-row-main">
                {g.subject} <span className="st-mono st-muted">{g.id}</span>
              </span>
              <button type="button" className="btn btn-sm btn-ghost" onClick={() => add(g.id)}>
                Add
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="st-muted">
          {saved.restartRequired
            ? "Save and restart the agent to start collecting groups."
            : saved.enabled && saved.transport === "sidecar"
              ? "Add this agent's number to a WhatsApp group and send a message there — the group will appear here."
              : "Use the sidecar transport, enable WhatsApp and save to collect groups."}
        </p>
      )}
    </div>
  );
}
