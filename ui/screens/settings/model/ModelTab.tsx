// "Model & memory": runtime, model and thinking effort, what happens when the
// Claude plan runs out, the spending cap per reply, and the memory switches.
// Every change goes through the agent's save chain; a change the running
// agent cannot take without a restart brings up the restart notice.

import { useEffect, useId, useState, type KeyboardEvent } from "react";
import type { AgentConfig } from "../../../core/api/types";
import { useDeploymentStore } from "../../../core/deployment";
import { getFlag, getPath, getText, setPath } from "../../../core/settings/configDoc";
import type { SaveOutcome, SaveResult } from "../../../core/settings/saveChain";
import { CAP_INVALID, capFieldText, parseSpendingCap } from "../../../core/settings/spendingCap";
import type { PanelProps } from "../panels";
import { RestartNotice } from "../RestartNotice";
import { engineOf, onEngine, useAgentConfig, useFieldRunner } from "../useAgentConfig";
import { FieldStatus, Loading, Section, SwitchField } from "../widgets";
import { ClaudeFields } from "./ClaudeFields";
import { EngineModelControls } from "./EngineModelControls";
import { OpenRouterFields } from "./OpenRouterFields";
import { RuntimeSection } from "./RuntimeSection";

type SaveFn = (transform: (doc: AgentConfig) => AgentConfig, description: string, choice?: string | null) => Promise<SaveResult>;

export function ModelTab({ agentId }: PanelProps) {
  const config = useAgentConfig(agentId);
  const authMode = useDeploymentStore((s) => s.authMode);
  const hosted = useDeploymentStore((s) => s.deployment === "hosted");
  const [restart, setRestart] = useState<SaveOutcome | null>(null);

  if (config.error) return <p className="st-status is-error">Couldn't load this agent's settings: {config.error}</p>;
  if (!config.doc) return <Loading />;
  const doc = config.doc;
  const engine = engineOf(doc);
  const onOpenRouter = engine === "claude" && authMode === "openrouter";

  const save: SaveFn = async (transform, description, choice) => {
    const result = await config.save(transform, description, choice);
    if (result.outcome.restartRequired) setRestart(result.outcome);
    return result;
  };

  return (
    <div className="st-panel" data-model-tab>
      {restart && <RestartNotice agent={agentId} outcome={restart} onRestarted={() => setRestart(null)} />}
      <RuntimeSection agent={agentId} doc={doc} save={save} />
      <Section title="Model" hint="Applies from the next reply." role="model">
        {engine === "claude" ? (
          onOpenRouter ? (
            <OpenRouterFields doc={doc} save={save} />
          ) : (
            <ClaudeFields agent={agentId} doc={doc} save={save} />
          )
        ) : engine === "codex" || engine === "gemini" ? (
          <EngineModelControls agent={agentId} />
        ) : (
          <p className="st-muted">This runtime's model is set in the agent's quor.yaml.</p>
        )}
      </Section>
      {engine === "claude" && !onOpenRouter && authMode !== "api_key" && !hosted && <FallbackSection doc={doc} save={save} />}
      {engine === "claude" && !onOpenRouter && <SpendingCapSection doc={doc} save={save} />}
      <MemorySection doc={doc} save={save} />
    </div>
  );
}

const FALLBACKS = [
  { value: "off", label: "Stop and tell me", hint: "The reply ends with a note saying when the limit resets. Nothing is charged." },
  { value: "ask", label: "Ask me first", hint: "In the desktop chat you choose whether to go on with your API key. Scheduled jobs stop instead." },
  {
    value: "auto",
    label: "Switch to my API key automatically",
    hint: "Keeps going on your API key, billed per use, until the limit resets. A notice shows while it does.",
  },
] as const;

function FallbackSection({ doc, save }: { doc: AgentConfig; save: SaveFn }) {
  const runner = useFieldRunner<string>();
  const name = useId();
  const value = runner.pending?.value ?? getText(doc, "claude.limit_fallback_mode") ?? "off";
  return (
    <Section title="When your Claude plan limit runs out" hint="Paid replies need an Anthropic API key in AI providers." role="limit-fallback">
      <div className="st-cards" role="radiogroup" aria-label="When your Claude plan limit runs out">
        {FALLBACKS.map((f) => (
          <label key={f.value} className={`st-card${value === f.value ? " is-on" : ""}`} data-fallback-choice={f.value}>
            <input
              type="radio"
              name={name}
              checked={value === f.value}
              disabled={runner.saving}
              onChange={() =>
                void runner.run(f.value, () => save(onEngine("claude", (d) => setPath(d, "claude.limit_fallback_mode", f.value)), "Change plan-limit fallback"))
              }
            />
            <span className="st-card-text">
              <span className="st-card-label">{f.label}</span>
              <span className="st-card-hint">{f.hint}</span>
            </span>
          </label>
        ))}
      </div>
      <FieldStatus runner={runner} />
    </Section>
  );
}

function SpendingCapSection({ doc, save }: { doc: AgentConfig; save: SaveFn }) {
  const saved = capFieldText(getPath(doc, "claude.max_budget_usd"));
  const [text, setText] = useState(saved);
  const [invalid, setInvalid] = useState(false);
  const runner = useFieldRunner<string>();
  const id = useId();

  // A saved cap (from here or elsewhere) becomes the field's text.
  useEffect(() => {
    setText(saved);
    setInvalid(false);
  }, [saved]);

  const submit = () => {
    if (text === saved || runner.saving) return;
    const input = parseSpendingCap(text);
    if (input.kind === "invalid") {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    const value = input.kind === "set" ? input.value : undefined;
    void runner.run(text, () =>
      save(
        onEngine("claude", (d) => setPath(d, "claude.max_budget_usd", value)),
        input.kind === "set" ? "Set spending cap per reply" : "Remove spending cap per reply",
      ),
    );
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
    }
  };

  return (
    <Section
      title="Spending cap per reply"
      hint="The most one reply may cost, in US dollars. A reply that reaches it stops. Leave it empty for no cap."
      role="spending-cap"
    >
      <div className="st-row">
        <label htmlFor={id} className="visually-hidden">
          Spending cap per reply
        </label>
        <span className="st-money">
          <span className="st-money-prefix" aria-hidden="true">
            $
          </span>
          <input
            id={id}
            className="input"
            inputMode="decimal"
            placeholder="No cap"
            value={text}
            aria-invalid={invalid || undefined}
            onChange={(e) => {
              setText(e.target.value);
              setInvalid(false);
            }}
            onKeyDown={onKey}
            data-spending-cap
          />
        </span>
        <button type="button" className="btn btn-sm" disabled={text === saved || runner.saving} onClick={submit} data-save-cap>
          Save
        </button>
        {invalid ? (
          <span className="st-status is-error" role="alert">
            {CAP_INVALID}
          </span>
        ) : (
          <FieldStatus runner={runner} />
        )}
      </div>
    </Section>
  );
}

const MEMORY_SWITCHES = [
  {
    path: "lcm.evidence_enabled",
    fallback: true,
    label: "Remember what its tools found",
    hint: "Keeps what its tools returned with each reply, secrets removed, so it can check its work later.",
  },
  {
    path: "continuity.enabled",
    fallback: true,
    label: "Bring context from your other chats",
    hint: "Each of your chats (desktop, Telegram, WhatsApp) gets a short digest of what you said in the others.",
  },
  {
    path: "workspace.autocommit",
    fallback: false,
    label: "Keep a history of file changes",
    hint: "Saves a snapshot of its workspace after every reply and scheduled job, so changes can be undone.",
  },
] as const;

function MemorySwitch({ spec, doc, save }: { spec: (typeof MEMORY_SWITCHES)[number]; doc: AgentConfig; save: SaveFn }) {
  const runner = useFieldRunner<boolean>();
  const on = runner.pending?.value ?? getFlag(doc, spec.path, spec.fallback);
  return (
    <SwitchField
      label={spec.label}
      hint={spec.hint}
      checked={on}
      disabled={runner.saving}
      role={spec.path}
      onChange={(next) => void runner.run(next, () => save((d) => setPath(d, spec.path, next), `${next ? "Turn on" : "Turn off"}: ${spec.label}`))}
    >
      <FieldStatus runner={runner} />
    </SwitchField>
  );
}

function MemorySection({ doc, save }: { doc: AgentConfig; save: SaveFn }) {
  return (
    <Section title="Memory" role="memory">
      {MEMORY_SWITCHES.map((s) => (
        <MemorySwitch key={s.path} spec={s} doc={doc} save={save} />
      ))}
    </Section>
  );
}
