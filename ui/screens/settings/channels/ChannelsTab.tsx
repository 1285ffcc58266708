// "Channels": where people reach the agent (Telegram, WhatsApp), progress
// notes, what a message sent mid-turn does, and voice.

import { useState } from "react";
import { AGENT_SECRET_KEYS, NO_OUTCOME, type StoredSecret } from "../../../core/settings/agentSecrets";
import { getPath, getText, setPath } from "../../../core/settings/configDoc";
import type { SaveOutcome } from "../../../core/settings/saveChain";
import { BUSY_MODES, busyModeOf } from "../../../core/settings/telegram";
import { flagOf } from "../../../core/settings/values";
import { useChatStore } from "../../../core/store";
import type { BusyMode } from "../../../core/store/types";
import type { PanelProps } from "../panels";
import { RestartNotice } from "../RestartNotice";
import { AgentSecretField } from "../shared/AgentSecretField";
import { NotEnforced } from "../shared/NotEnforced";
import { useStoredSecrets } from "../shared/useStoredSecrets";
import { useAgentConfig, useFieldRunner, type AgentConfigState } from "../useAgentConfig";
import { FieldStatus, Loading, Section, SelectField, SwitchField } from "../widgets";
import { TelegramSection } from "./TelegramSection";
import { WhatsAppSection } from "./WhatsAppSection";

type Config = AgentConfigState & { doc: NonNullable<AgentConfigState["doc"]> };

/** A switch saved on change, showing the value being saved at once and the old one again on failure. */
function SavedSwitch({ config, path, fallback, label, hint, on, off, role }: { config: Config; path: string; fallback: boolean; label: string; hint: string; on: string; off: string; role: string }) {
  const runner = useFieldRunner<boolean>();
  const checked = runner.pending?.value ?? flagOf(getPath(config.doc, path), fallback);
  return (
    <SwitchField
      label={label}
      hint={hint}
      checked={checked}
      disabled={runner.saving}
      onChange={(value) => void runner.run(value, () => config.save((doc) => setPath(doc, path, value), value ? on : off))}
      role={role}
    >
      <FieldStatus runner={runner} />
      <NotEnforced setting={path} />
    </SwitchField>
  );
}

const CHANNELS = [
  { key: "desktop", label: "Desktop" },
  { key: "telegram", label: "Telegram" },
  { key: "whatsapp", label: "WhatsApp" },
] as const;

function BusyModes({ agentId, config }: { agentId: string; config: Config }) {
  const runner = useFieldRunner<{ channel: string; mode: string }>();
  const choose = async (channel: string, mode: string) => {
    const done = await runner.run({ channel, mode }, () => config.save((doc) => setPath(doc, `busy_mode.${channel}`, mode), `Messages sent while the agent is working: ${channel} ${mode}`));
    // The composer reads the desktop choice from the agent's record.
    if (done && channel === "desktop") useChatStore.getState().patchFetchedAgent(agentId, { busyModeDesktop: mode as BusyMode });
  };
  return (
    <Section title="Messages sent while the agent is working" role="busy-mode">
      {CHANNELS.map((c) => (
        <SelectField
          key={c.key}
          label={c.label}
          value={runner.pending?.value.channel === c.key ? runner.pending.value.mode : busyModeOf(config.doc, c.key)}
          choices={BUSY_MODES}
          disabled={runner.saving}
          onChange={(mode) => void choose(c.key, mode)}
          role={`busy-mode-${c.key}`}
        />
      ))}
      <NotEnforced setting="busy_mode.whatsapp" />
      <FieldStatus runner={runner} />
    </Section>
  );
}

function VoiceId({ config }: { config: Config }) {
  const stored = getText(config.doc, "tts.voice_id") ?? "";
  const [value, setValue] = useState(stored);
  const runner = useFieldRunner<string>();
  const save = () => {
    const next = value.trim();
    if (next === stored) return;
    void runner.run(next, () => config.save((doc) => setPath(doc, "tts.voice_id", next === "" ? undefined : next), next === "" ? "Use the default ElevenLabs voice" : "Set the ElevenLabs voice"));
  };
  return (
    <label className="st-field">
      <span className="field-label">Voice ID</span>
      <span className="st-row">
        <input
          className="input st-mono"
          placeholder="21m00Tcm4TlvDq8ikWAM"
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && save()}
          data-voice-id
        />
        <button type="button" className="btn btn-sm btn-ghost" aria-label="Save voice" disabled={runner.saving || value.trim() === stored} onClick={save}>
          Save
        </button>
        <FieldStatus runner={runner} />
      </span>
      <span className="st-hint">Leave empty for the built-in voice. Pick another in the ElevenLabs voice library and paste its id.</span>
    </label>
  );
}

function Voice({ agentId, config, stored, refresh }: { agentId: string; config: Config; stored: StoredSecret[] | null; refresh: () => Promise<void> }) {
  const [outcome, setOutcome] = useState<SaveOutcome>(NO_OUTCOME);
  const secret = (key: typeof AGENT_SECRET_KEYS.elevenlabs | typeof AGENT_SECRET_KEYS.gemini, label: string, hint: string) => (
    <AgentSecretField agentId={agentId} secret={key} label={label} hint={hint} doc={config.doc} stored={stored} save={config.save} refreshStored={refresh} onOutcome={setOutcome} />
  );
  return (
    <Section title="Voice messages" hint="Spoken replies and voice notes. Changes apply on the agent's next reply." role="voice">
      <SavedSwitch
        config={config}
        path="tts.enabled"
        fallback={false}
        label="Reply with voice notes"
        hint="When the agent chooses to speak, you get a voice note on Telegram and a Play voice button in this app. Each voice reply uses ElevenLabs credits."
        on="Turn on voice replies"
        off="Turn off voice replies"
        role="tts-enabled"
      />
      {secret(AGENT_SECRET_KEYS.elevenlabs, "ElevenLabs API key", "From your ElevenLabs account. It's kept in this agent's secret store, not in quor.yaml, and never shown again.")}
      <VoiceId config={config} />
      <SavedSwitch
        config={config}
        path="stt.enabled"
        fallback={false}
        label="Understand voice notes"
        hint="Transcribes voice notes sent on Telegram or WhatsApp, and the mic button in this app, with Google Gemini."
        on="Turn on voice transcription"
        off="Turn off voice transcription"
        role="stt-enabled"
      />
      {secret(AGENT_SECRET_KEYS.gemini, "Gemini API key", "From Google AI Studio; the free tier is enough for casual use. It's kept in this agent's secret store, not in quor.yaml, and never shown again.")}
      {outcome.restartRequired && <RestartNotice agent={agentId} outcome={outcome} onRestarted={() => setOutcome(NO_OUTCOME)} />}
    </Section>
  );
}

export function ChannelsTab({ agentId }: PanelProps) {
  const config = useAgentConfig(agentId);
  const { stored, refresh } = useStoredSecrets(agentId);
  const doc = config.doc;
  return (
    <div className="st-panel" data-channels-tab>
      {config.error ? (
        <Section title="Telegram" role="telegram">
          <p className="st-status is-error">Couldn't load the Telegram settings: {config.error}</p>
        </Section>
      ) : !doc ? (
        <Loading />
      ) : (
        <TelegramSection key={agentId} agentId={agentId} doc={doc} save={config.save} stored={stored} refreshStored={refresh} />
      )}
      <WhatsAppSection key={`wa-${agentId}`} agentId={agentId} stored={stored} refreshStored={refresh} />
      {doc && (
        <>
          <Section title="Progress notes" role="progress-notes">
            <SavedSwitch
              config={{ ...config, doc }}
              path="progress_updates.enabled"
              fallback={true}
              label="Send short progress notes on long answers"
              hint="On Telegram and WhatsApp, a line now and then about what it's doing, instead of only “typing…” until the answer. Quick answers arrive on their own."
              on="Turn on progress notes"
              off="Turn off progress notes"
              role="progress-notes"
            />
          </Section>
          <BusyModes agentId={agentId} config={{ ...config, doc }} />
          <Voice agentId={agentId} config={{ ...config, doc }} stored={stored} refresh={refresh} />
        </>
      )}
      {config.error && <p className="st-status is-error">Couldn't load this setting: {config.error}</p>}
    </div>
  );
}
