// "Routines": the heartbeat, the nightly reflection, the schedules the agent
// sets, the learning review and the routines of the agent's cron.yaml. Each
// form keeps what the user typed apart from the file, checks it, and saves
// only its own keys onto the file as it is at that moment.

import { useEffect, useState, type ReactNode } from "react";
import { useDeploymentStore } from "../../../core/deployment";
import { api } from "../../../core/api";
import type { AgentConfig } from "../../../core/api/types";
import { setPaths } from "../../../core/settings/configDoc";
import {
  dreamChanges,
  heartbeatChanges,
  readDream,
  readHeartbeat,
  readSchedules,
  schedulesChanges,
  windowHint,
  type Checked,
  type DreamForm,
  type HeartbeatForm,
} from "../../../core/settings/routines";
import type { PanelProps } from "../panels";
import { TimeZoneSelect } from "../shared/TimeZoneSelect";
import { useAgentConfig, useFieldRunner, type AgentConfigState } from "../useAgentConfig";
import { FieldStatus, Loading, Section, SwitchField } from "../widgets";
import { LearningSection, UserRoutines } from "./LearningSection";

type Save = AgentConfigState["save"];

/** Checks the form against the loaded file, then writes its changes onto the file as it is when the save runs. */
function useFormSave(save: Save, doc: AgentConfig) {
  const runner = useFieldRunner<true>();
  const submit = (check: (doc: AgentConfig) => Checked, description: string) =>
    runner.run(true, async () => {
      const first = check(doc);
      if (!first.ok) throw new Error(first.message);
      return save((current) => {
        const out = check(current);
        if (!out.ok) throw new Error(out.message);
        return setPaths(current, out.changes);
      }, description);
    });
  return { runner, submit };
}

function SaveRow({ runner, onSave, role }: { runner: ReturnType<typeof useFieldRunner<true>>; onSave: () => void; role: string }) {
  return (
    <div className="st-row">
      <button type="button" className="btn btn-sm btn-primary" disabled={runner.saving} onClick={onSave} data-save-section={role}>
        Save
      </button>
      <FieldStatus runner={runner} />
    </div>
  );
}

function Field({ label, hint, children }: { label: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <label className="st-field">
      <span className="field-label">{label}</span>
      {children}
      {hint && <span className="st-hint">{hint}</span>}
    </label>
  );
}

/** `onOpenRouter` is null until the sign-in state is known: the cap is neither offered nor written meanwhile. */
function HeartbeatSection({ doc, save, onOpenRouter }: { doc: AgentConfig; save: Save; onOpenRouter: boolean | null }) {
  const capKept = onOpenRouter !== false;
  const [form, setForm] = useState<HeartbeatForm>(() => readHeartbeat(doc));
  const { runner, submit } = useFormSave(save, doc);
  const edit = (patch: Partial<HeartbeatForm>) => setForm((f) => ({ ...f, ...patch }));
  const editWindow = (patch: Partial<HeartbeatForm>) => edit({ ...patch, windowEdited: true });
  return (
    <Section title="Heartbeat" hint="Changes apply within a minute. No restart needed." role="heartbeat">
      <SwitchField
        label="Check in on a timer"
        hint="Off by default. When on, the agent gets a nudge on a regular rhythm to keep its own notes tidy. It runs in its own Heartbeat chat, not your main one."
        checked={form.enabled}
        onChange={(enabled) => edit({ enabled })}
        role="heartbeat-enabled"
      />
      <Field label="Every … minutes" hint="Try 60 or 120 if 30 is too chatty.">
        <input className="input" inputMode="numeric" value={form.minutes} onChange={(e) => edit({ minutes: e.target.value })} data-heartbeat-minutes />
      </Field>
      <div className="st-field" data-setting="heartbeat-window">
        <span className="field-label">Only between</span>
        <div className="st-row">
          <input className="input" type="time" aria-label="Start time" value={form.start} onChange={(e) => editWindow({ start: e.target.value })} data-heartbeat-start />
          <span>and</span>
          <input className="input" type="time" aria-label="End time" value={form.end} onChange={(e) => editWindow({ end: e.target.value })} data-heartbeat-end />
        </div>
        {form.unusableWindow !== null && !form.windowEdited && (
          <p className="st-warning" data-unusable-window>
            quor.yaml sets the window to "{form.unusableWindow}", which Tamsel can't use: it must look like 08:00-22:00. It stays as it is until you set a start and an end here.
          </p>
        )}
        <p className="st-hint">{windowHint(form.start, form.end)}</p>
      </div>
      <TimeZoneSelect value={form.timezone} onChange={(timezone) => edit({ timezone })} role="heartbeat-timezone" />
      <Field label="What to do each time">
        <textarea className="input" rows={3} value={form.instructions} onChange={(e) => edit({ instructions: e.target.value })} data-heartbeat-instructions />
      </Field>
      {!capKept && (
        <Field label="Spending cap per check-in" hint="In US dollars. Leave it empty for no cap.">
          <input className="input" inputMode="decimal" placeholder="No cap" value={form.cap} onChange={(e) => edit({ cap: e.target.value })} data-heartbeat-cap />
        </Field>
      )}
      <SaveRow runner={runner} role="heartbeat" onSave={() => void submit((d) => heartbeatChanges(form, d, capKept), "Updated heartbeat settings")} />
    </Section>
  );
}

function ReflectionSection({ doc, save }: { doc: AgentConfig; save: Save }) {
  const [form, setForm] = useState<DreamForm>(() => readDream(doc));
  const { runner, submit } = useFormSave(save, doc);
  const edit = (patch: Partial<DreamForm>) => setForm((f) => ({ ...f, ...patch }));
  const custom = readDream(doc).time === null;
  return (
    <Section title="Nightly reflection" hint="Changes apply within a minute. No restart needed." role="reflection">
      <SwitchField
        label="Reflect every night"
        hint="On by default. Once a night the agent reviews what went wrong and tidies its own memory. A quiet night, with nothing to reflect on, is skipped and costs nothing."
        checked={form.enabled}
        onChange={(enabled) => edit({ enabled })}
        role="dream-enabled"
      />
      {custom ? (
        <div className="st-field" data-setting="dream-schedule">
          <span className="field-label">At</span>
          <code>{form.schedule}</code>
          <span className="st-hint">Custom schedule — edit it in quor.yaml</span>
        </div>
      ) : (
        <Field label="At">
          <input className="input" type="time" value={form.time ?? ""} onChange={(e) => edit({ time: e.target.value })} data-dream-time />
        </Field>
      )}
      <TimeZoneSelect value={form.timezone} onChange={(timezone) => edit({ timezone })} role="dream-timezone" />
      <SwitchField
        label="Send the morning summary on Telegram"
        hint="A short note in plain words about what the night changed. A night that changed nothing sends nothing."
        checked={form.telegram}
        onChange={(telegram) => edit({ telegram })}
        role="dream-delivery"
      />
      <SwitchField
        label="Let it correct its own memory and rules"
        hint="It may fix lines in MEMORY.md and try one new behaviour rule a week on trial. Every change is committed, so it can be undone."
        checked={form.selfEdit}
        onChange={(selfEdit) => edit({ selfEdit })}
        role="dream-self-edit"
      />
      <SwitchField
        label="Practice run: report only, change nothing"
        hint="Runs the whole reflection and reports what it would do, but writes nothing."
        checked={form.dryRun}
        onChange={(dryRun) => edit({ dryRun })}
        role="dream-dry-run"
      />
      <SaveRow runner={runner} role="reflection" onSave={() => void submit((d) => dreamChanges(form, d), "Updated nightly reflection settings")} />
    </Section>
  );
}

function SchedulesSection({ doc, save }: { doc: AgentConfig; save: Save }) {
  const [form, setForm] = useState(() => readSchedules(doc));
  const { runner, submit } = useFormSave(save, doc);
  return (
    <Section
      title="Schedules the agent sets"
      hint="Reminders and scheduled tasks set by asking the agent in a chat. Changes apply on the next message or within a minute. No restart needed."
      role="agent-schedules"
    >
      <SwitchField
        label="Agent schedules"
        hint="On by default. Lets the agent set reminders and scheduled tasks when someone asks for one in a chat. Off: no chat can set one and none of them run. Nothing is deleted; they wait until you turn this back on, except a one-time reminder more than 12 hours late, which is marked missed."
        checked={form.enabled}
        onChange={(enabled) => setForm((f) => ({ ...f, enabled }))}
        role="schedules-enabled"
      />
      <SwitchField
        label="Other chats can set one-time reminders"
        hint="On by default. Direct chats with other people, and groups, may each set up to 3 one-time reminders, which reply only in that chat. Your own chats and your team's can always set schedules while agent schedules are on."
        checked={form.otherChats}
        onChange={(otherChats) => setForm((f) => ({ ...f, otherChats }))}
        role="schedules-other-chats"
      />
      <SaveRow runner={runner} role="agent-schedules" onSave={() => void submit((d) => ({ ok: true, changes: schedulesChanges(form, d) }), "Updated agent schedules settings")} />
    </Section>
  );
}

export function RoutinesTab({ agentId, agentName }: PanelProps) {
  const config = useAgentConfig(agentId);
  // The sign-in state as the app started, until the daemon's current word arrives.
  const startedWith = useDeploymentStore((s) => s.authMode);
  const [authMode, setAuthMode] = useState<string | null>(null);
  const mode = authMode ?? startedWith;
  const onOpenRouter = mode === null ? null : mode === "openrouter";
  useEffect(() => {
    let alive = true;
    api.getAuthState().then(
      (s) => alive && typeof s.auth_mode === "string" && setAuthMode(s.auth_mode),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  if (config.error) return <p className="st-status is-error">{config.error}</p>;
  if (config.loading || !config.doc) return <Loading />;
  return (
    <div className="st-panel" data-routines-tab>
      <HeartbeatSection doc={config.doc} save={config.save} onOpenRouter={onOpenRouter} />
      <ReflectionSection doc={config.doc} save={config.save} />
      <SchedulesSection doc={config.doc} save={config.save} />
      <LearningSection agentId={agentId} save={config.save} />
      <UserRoutines agentId={agentId} agentName={agentName} />
      <p className="st-hint">Scheduled tasks are set up by asking {agentName} in chat. See Scheduled Tasks in the manual.</p>
    </div>
  );
}
