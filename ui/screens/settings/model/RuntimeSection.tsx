// "Runtime": which AI service writes the agent's replies. Changing it may ask
// what memory summaries should do, and needs a restart to take effect.

import { useEffect, useId, useState } from "react";
import { GEMINI_DEFAULT_CONTEXT_WINDOW, parseGeminiLimit } from "../../../core/agentCreation";
import { api } from "../../../core/api";
import type { AgentConfig } from "../../../core/api/types";
import { useDeploymentStore } from "../../../core/deployment";
import { getPath, getText, setPath } from "../../../core/settings/configDoc";
import type { SaveResult } from "../../../core/settings/saveChain";
import { useChatStore } from "../../../core/store";
import { GeminiLimitField, offeredRuntimes, runtimeLabel, type Runtime } from "../../onboarding/runtime";
import { engineOf, useFieldRunner } from "../useAgentConfig";
import { FieldStatus, Section } from "../widgets";

type SaveFn = (transform: (doc: AgentConfig) => AgentConfig, description: string, choice?: string | null) => Promise<SaveResult>;

export const RUNTIME_LOAD_FAILED = "Could not load the agent runtime.";
export const RUNTIME_NOT_SAVED = "Could not save runtime.";

function savedLimit(doc: AgentConfig): number {
  const v = getPath(doc, "gemini.context_window");
  return typeof v === "number" && Number.isSafeInteger(v) && v > 0 ? v : GEMINI_DEFAULT_CONTEXT_WINDOW;
}

export function RuntimeSection({ agent, doc, save }: { agent: string; doc: AgentConfig; save: SaveFn }) {
  const hosted = useDeploymentStore((s) => s.deployment === "hosted");
  const engines = useDeploymentStore((s) => s.engines);
  const [authError, setAuthError] = useState<string | null>(null);
  const saved = engineOf(doc);
  const [choice, setChoice] = useState(saved);
  const [limitText, setLimitText] = useState(() => String(savedLimit(doc)));
  const [answer, setAnswer] = useState<"follow" | "keep" | null>(null);
  const runner = useFieldRunner<string>();
  const selectId = useId();
  const questionName = useId();

  // Engine availability comes with the daemon's sign-in state.
  useEffect(() => {
    let alive = true;
    api.getAuthState().then(
      (reply) => alive && useDeploymentStore.getState().update(reply),
      () => alive && setAuthError(RUNTIME_LOAD_FAILED),
    );
    return () => {
      alive = false;
    };
  }, []);

  const offered = offeredRuntimes(hosted, engines);
  const choices: string[] = offered.includes(saved as Runtime) ? [...offered] : [saved, ...offered];
  const provider = getText(doc, "lcm.summary_provider");
  const asks = choice !== saved && provider !== undefined && provider !== "agent";
  const limit = parseGeminiLimit(limitText);
  const changed = choice !== saved || (choice === "gemini" && limit !== null && limit !== savedLimit(doc));
  const available = choice === saved || offered.includes(choice as Runtime);
  const canSave = changed && available && (!asks || answer !== null) && (choice !== "gemini" || limit !== null) && !runner.saving;

  const submit = () => {
    if (!canSave) return;
    const engine = choice;
    const follow = asks && answer === "follow";
    void runner.run(engine, async () => {
      try {
        const result = await save(
          (d) => {
            let next = setPath(d, "engine", engine);
            if (engine === "gemini" && limit !== null) next = setPath(next, "gemini.context_window", limit);
            if (follow) next = setPath(next, "lcm.summary_provider", "agent");
            return next;
          },
          "Switch agent runtime",
          asks ? answer : undefined,
        );
        useChatStore.getState().setAgentEngine(agent, engine);
        setAnswer(null);
        return result;
      } catch (err) {
        throw err instanceof Error && err.message ? err : new Error(RUNTIME_NOT_SAVED);
      }
    });
  };

  return (
    <Section title="Runtime" hint="Which AI service writes this agent's replies." role="runtime">
      {authError && <p className="st-status is-error">{authError}</p>}
      <div className="st-field" data-runtime-choice>
        <label htmlFor={selectId} className="field-label">
          Agent runtime
        </label>
        <select
          id={selectId}
          className="input st-select"
          value={choice}
          disabled={runner.saving}
          onChange={(e) => {
            setChoice(e.target.value);
            setAnswer(null);
          }}
        >
          {choices.map((r) => (
            <option key={r} value={r}>
              {runtimeLabel(r, engines)}
            </option>
          ))}
        </select>
      </div>
      {choice === "gemini" && (
        <>
          <GeminiLimitField value={limitText} onChange={setLimitText} error={limit === null ? "Enter a valid Gemini context limit." : null} />
          <p className="st-hint">Terminal commands are disabled when file restrictions apply. File and MCP tools remain available.</p>
        </>
      )}
      {asks && (
        <div className="st-question" role="radiogroup" aria-label="Memory summaries" data-memory-question>
          <span>Memory currently uses {provider}. Choose what happens next.</span>
          <label>
            <input type="radio" name={questionName} checked={answer === "follow"} onChange={() => setAnswer("follow")} /> Follow the agent runtime
          </label>
          <label>
            <input type="radio" name={questionName} checked={answer === "keep"} onChange={() => setAnswer("keep")} /> Keep the memory provider
          </label>
        </div>
      )}
      {choice === "gemini" && engines.gemini?.connected !== true && (
        <p className="st-warning">Connect Google in AI providers before sending a message.</p>
      )}
      {choice === "codex" && engines.codex?.connected !== true && (
        <p className="st-warning">Connect ChatGPT in AI providers before sending a message.</p>
      )}
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-primary" disabled={!canSave} onClick={submit} data-save-runtime>
          {runner.saving && <span className="spinner" />}
          Save runtime
        </button>
        <FieldStatus runner={runner} />
      </div>
    </Section>
  );
}
