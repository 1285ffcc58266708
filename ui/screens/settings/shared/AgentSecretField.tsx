// A key that belongs in the agent's secret store: shown as set (never its
// value), replaced, moved out of quor.yaml or removed. A typed value is
// cleared only once the daemon has taken it; a refused one stays with its error.

import { useState } from "react";
import { api, errorText } from "../../../core/api";
import type { AgentConfig } from "../../../core/api/types";
import { combineOutcomes, storedForAgent, yamlValueOf, type AgentSecretKey, type StoredSecret } from "../../../core/settings/agentSecrets";
import { setPath } from "../../../core/settings/configDoc";
import { saveOutcome, type SaveOutcome } from "../../../core/settings/saveChain";
import type { AgentConfigState } from "../useAgentConfig";

interface Props {
  agentId: string;
  secret: AgentSecretKey;
  label: string;
  hint?: string;
  doc: AgentConfig;
  /** The agent's stored secrets; null until known. */
  stored: StoredSecret[] | null;
  save: AgentConfigState["save"];
  refreshStored: () => Promise<void>;
  onOutcome: (outcome: SaveOutcome) => void;
}

export function AgentSecretField({ agentId, secret, label, hint, doc, stored, save, refreshStored, onOutcome }: Props) {
  const [replacing, setReplacing] = useState(false);
  const [value, setValue] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const inYaml = yamlValueOf(doc, secret);
  const mine = storedForAgent(stored, secret.name);
  const isSet = inYaml.kind !== "none" || mine;
  const disabled = busy || (stored === null && inYaml.kind === "none");
  const removeFromYaml = (description: string, only?: string) =>
    save((current) => {
      // A value that changed in the file meanwhile is not ours to drop.
      const now = yamlValueOf(current, secret);
      if (only !== undefined && !(now.kind === "plain" && now.value === only)) {
        throw new Error(`quor.yaml's ${secret.noun} changed meanwhile. Look again before moving it.`);
      }
      return setPath(current, secret.yamlPath!, undefined);
    }, description);

  const finish = async (outcomes: SaveOutcome[]) => {
    await refreshStored();
    onOutcome(combineOutcomes(outcomes));
    setBusy(false);
  };

  const store = async () => {
    const trimmed = value.trim();
    if (trimmed === "" || busy) return;
    setBusy(true);
    setError(null);
    const outcomes: SaveOutcome[] = [];
    try {
      outcomes.push(saveOutcome(await api.setAgentSecret(agentId, secret.name, trimmed)));
    } catch (err) {
      setError(errorText(err));
      await finish(outcomes);
      return;
    }
    setValue("");
    setReplacing(false);
    if (inYaml.kind !== "none") {
      try {
        outcomes.push((await removeFromYaml(`Move the ${secret.noun} out of quor.yaml`)).outcome);
      } catch (err) {
        setError(`The key is saved, but the old one couldn't be removed from quor.yaml and still takes priority: ${errorText(err)}`);
      }
    }
    await finish(outcomes);
  };

  const move = async () => {
    setBusy(true);
    setError(null);
    const outcomes: SaveOutcome[] = [];
    try {
      const current = yamlValueOf(await api.getAgentConfig(agentId), secret);
      if (current.kind !== "plain") throw new Error(`quor.yaml has no ${secret.noun} to move any more. Paste the key instead.`);
      outcomes.push(saveOutcome(await api.setAgentSecret(agentId, secret.name, current.value.trim())));
      outcomes.push((await removeFromYaml(`Move the ${secret.noun} to the secret store`, current.value)).outcome);
      setReplacing(false);
      setValue("");
    } catch (err) {
      setError(errorText(err));
    }
    await finish(outcomes);
  };

  const remove = async () => {
    setBusy(true);
    setError(null);
    const outcomes: SaveOutcome[] = [];
    try {
      if (mine) outcomes.push(saveOutcome(await api.deleteAgentSecret(agentId, secret.name)));
      if (inYaml.kind !== "none") outcomes.push((await removeFromYaml(`Remove the ${secret.noun}`)).outcome);
    } catch (err) {
      setError(errorText(err));
    }
    await finish(outcomes);
  };

  return (
    <div className="st-field" data-agent-secret={secret.name}>
      <span className="field-label">
        {label} {!isSet && <span className="st-muted">not set</span>}
      </span>
      {isSet && !replacing ? (
        <div className="st-row">
          <span className="st-mono" data-secret-set>
            •••••••• {inYaml.kind !== "none" ? "(set in quor.yaml)" : "(set)"}
          </span>
          <button type="button" className="btn btn-sm btn-ghost" disabled={disabled} onClick={() => setReplacing(true)}>
            Replace
          </button>
          <button type="button" className="btn btn-sm btn-ghost" disabled={disabled} onClick={() => void remove()} data-remove-secret>
            Remove
          </button>
        </div>
      ) : (
        <>
          {replacing && inYaml.kind === "plain" && (
            <p className="st-hint">
              The current key is saved in plain text in quor.yaml. Move it to this agent's secret store as it is, or paste a new one: either way it's taken out of quor.yaml.
            </p>
          )}
          {replacing && inYaml.kind === "reference" && <p className="st-hint">quor.yaml points this key at an environment variable. A key you save here replaces that line.</p>}
          <div className="st-row">
            <input
              className="input"
              type="password"
              autoComplete="off"
              aria-label={label}
              placeholder={isSet ? "Paste the new value" : "Paste it here"}
              value={value}
              disabled={disabled}
              onChange={(e) => setValue(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && value.trim() !== "") {
                  e.preventDefault();
                  void store();
                }
              }}
              data-secret-input
            />
            <button type="button" className="btn btn-sm btn-primary" disabled={disabled || value.trim() === ""} onClick={() => void store()} data-save-secret>
              {busy ? "Saving…" : "Save"}
            </button>
            {replacing && (
              <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => (setReplacing(false), setValue(""), setError(null))}>
                Cancel
              </button>
            )}
            {inYaml.kind === "plain" && (
              <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => void move()} data-move-secret>
                Move current key
              </button>
            )}
          </div>
        </>
      )}
      {hint && <p className="st-hint">{hint}</p>}
      {error && (
        <p className="st-status is-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
