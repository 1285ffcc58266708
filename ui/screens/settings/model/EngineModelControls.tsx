// Model and thinking effort of a ChatGPT or Gemini agent, fed by the models
// its connected account offers. The same two selects serve the "Model &
// memory" tab and the chat header.

import { useEffect, useId, useState } from "react";
import { api, errorText } from "../../../core/api";
import type { AgentConfig, RuntimeModel } from "../../../core/api/types";
import { isObject } from "../../../core/guards";
import { getPath, setPath } from "../../../core/settings/configDoc";
import { effortLabel } from "../../../core/settings/models";
import { useChatStore } from "../../../core/store";
import { engineOf, useAgentConfig, useFieldRunner } from "../useAgentConfig";
import { FieldStatus } from "../widgets";

export const ENGINE_NAMES: Readonly<Record<string, string>> = { codex: "ChatGPT", gemini: "Gemini" };
export const MODELS_UNAVAILABLE = "Could not load account models.";
export const RUNTIME_SAVE_FAILED = "Could not save runtime settings.";

interface Catalogue {
  engine: string;
  models: RuntimeModel[];
}

function readCatalogue(reply: unknown): Catalogue | null {
  if (!isObject(reply) || typeof reply.engine !== "string" || !Array.isArray(reply.models)) return null;
  const models = reply.models.filter((m): m is RuntimeModel => isObject(m) && typeof m.model === "string" && m.model !== "");
  return { engine: reply.engine, models };
}

function effortsOf(model: RuntimeModel | undefined): string[] {
  return Array.isArray(model?.supportedReasoningEfforts) ? model.supportedReasoningEfforts.filter((e) => typeof e === "string") : [];
}

function defaultEffortOf(model: RuntimeModel | undefined): string | null {
  const v: unknown = model?.defaultReasoningEffort;
  return typeof v === "string" && v !== "" ? v : null;
}

/** The catalogue's name for a model, else its id. */
function modelName(model: RuntimeModel): string {
  return typeof model.displayName === "string" && model.displayName.trim() !== "" ? model.displayName : model.model;
}

/**
 * The engine block after choosing a model or an effort. A model must be one
 * the account offers; the effort is dropped when the new model does not
 * support it (always for Gemini, whose efforts differ per model).
 */
export function engineBlockAfter(
  doc: AgentConfig,
  engine: string,
  catalogue: readonly RuntimeModel[],
  change: { model: string } | { effort: string },
): AgentConfig {
  if (engineOf(doc) !== engine) throw new Error(RUNTIME_SAVE_FAILED);
  const savedModel = getPath(doc, `${engine}.model`);
  if ("model" in change) {
    const model = catalogue.find((m) => m.model === change.model);
    if (!model) throw new Error(`${change.model} is not one of the models your account offers.`);
    const effort = getPath(doc, `${engine}.effort`);
    const keepEffort = engine !== "gemini" && typeof effort === "string" && effortsOf(model).includes(effort);
    return setPath(setPath(doc, `${engine}.model`, change.model), `${engine}.effort`, keepEffort ? effort : undefined);
  }
  const current = catalogue.find((m) => m.model === savedModel) ?? catalogue.find((m) => m.isDefault);
  if (change.effort !== "" && !effortsOf(current).includes(change.effort)) {
    throw new Error(`${current?.model ?? "This model"} does not offer ${effortLabel(change.effort)} thinking.`);
  }
  return setPath(doc, `${engine}.effort`, change.effort === "" ? undefined : change.effort);
}

export function EngineModelControls({ agent, compact = false }: { agent: string; compact?: boolean }) {
  const config = useAgentConfig(agent);
  const storeEngine = useChatStore((s) => s.agentEngine[agent]);
  const [catalogue, setCatalogue] = useState<Catalogue | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const modelRunner = useFieldRunner<string>();
  const effortRunner = useFieldRunner<string>();
  const modelId = useId();
  const effortId = useId();

  useEffect(() => {
    let alive = true;
    setCatalogue(null);
    setLoadError(null);
    api.getRuntimeModels(agent).then(
      (reply) => {
        if (!alive) return;
        const read = readCatalogue(reply);
        if (read) setCatalogue(read);
        else setLoadError(MODELS_UNAVAILABLE);
      },
      () => alive && setLoadError(MODELS_UNAVAILABLE),
    );
    return () => {
      alive = false;
    };
  }, [agent]);

  if (loadError) return <span className="st-status is-error">{loadError}</span>;
  if (!config.doc || !catalogue) return null;
  const engine = engineOf(config.doc);
  // Only while the file, the account's catalogue and the roster agree on the runtime.
  if ((engine !== "codex" && engine !== "gemini") || catalogue.engine !== engine || (storeEngine && storeEngine !== engine)) return null;

  const name = ENGINE_NAMES[engine];
  const savedModel = getPath(config.doc, `${engine}.model`);
  const saved = typeof savedModel === "string" && savedModel !== "" ? savedModel : null;
  const currentModel = modelRunner.pending?.value ?? saved ?? catalogue.models.find((m) => m.isDefault)?.model ?? "";
  const current = catalogue.models.find((m) => m.model === currentModel);
  const savedEffort = getPath(config.doc, `${engine}.effort`);
  const effort = effortRunner.pending?.value ?? (typeof savedEffort === "string" ? savedEffort : "");
  const listed = catalogue.models.some((m) => m.model === currentModel);

  const save = (runner: typeof modelRunner, value: string, change: { model: string } | { effort: string }, what: string) =>
    runner.run(value, async () => {
      try {
        return await config.save((doc) => engineBlockAfter(doc, engine, catalogue.models, change), `Switch ${name} ${what}`);
      } catch (err) {
        throw new Error(errorText(err) || RUNTIME_SAVE_FAILED);
      }
    });

  return (
    <div className={compact ? "hc-engine" : "st-panel-fields"} data-engine-controls={engine}>
      <div className={compact ? "hc-engine-field" : "st-field"}>
        <label htmlFor={modelId} className={compact ? "visually-hidden" : "field-label"}>
          {name} model
        </label>
        <select
          id={modelId}
          className={compact ? "hc-select" : "input st-select"}
          value={currentModel}
          disabled={modelRunner.saving}
          onChange={(e) => void save(modelRunner, e.target.value, { model: e.target.value }, "model")}
          data-engine-model
        >
          {!listed && <option value={currentModel}>{currentModel || "Choose a model"}</option>}
          {catalogue.models.map((m) => (
            <option key={m.model} value={m.model}>
              {modelName(m)}
            </option>
          ))}
        </select>
        {!compact && <FieldStatus runner={modelRunner} />}
      </div>
      <div className={compact ? "hc-engine-field" : "st-field"}>
        <label htmlFor={effortId} className={compact ? "visually-hidden" : "field-label"}>
          Thinking effort
        </label>
        <select
          id={effortId}
          className={compact ? "hc-select" : "input st-select"}
          value={effort}
          disabled={effortRunner.saving}
          onChange={(e) => void save(effortRunner, e.target.value, { effort: e.target.value }, "effort")}
          data-engine-effort
        >
          <option value="">Default ({effortLabel(defaultEffortOf(current) ?? "") || "unavailable"})</option>
          {effort !== "" && !effortsOf(current).includes(effort) && <option value={effort}>{effortLabel(effort)}</option>}
          {effortsOf(current).map((e) => (
            <option key={e} value={e}>
              {effortLabel(e)}
            </option>
          ))}
        </select>
        {!compact && <FieldStatus runner={effortRunner} />}
      </div>
      {compact
        ? (modelRunner.error || effortRunner.error) && (
            <span className="hc-error" role="alert">
              {modelRunner.error || effortRunner.error}
            </span>
          )
        : <p className="st-hint">The choices come from your connected account.</p>}
    </div>
  );
}
