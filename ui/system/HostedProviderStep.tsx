// The first-run step of a hosted workspace: how its agents are paid for (the
// user's Claude plan, an Anthropic API key, or OpenRouter), each with its own
// way of getting connected.

import { useId, useState } from "react";
import { api, ApiError } from "../core/api";
import { failedAgents } from "../core/accounts/cloudClaude";
import { couldNotUpdate } from "../core/accounts/openRouter";
import { useDeploymentStore } from "../core/deployment";
import { AnthropicKeyStep } from "../screens/onboarding/ConnectModel";
import { CloudClaudeSection } from "./CloudClaudeSection";
import { OpenRouterSection } from "./OpenRouterSection";
import "./accounts.css";

type Choice = "subscription" | "api_key" | "openrouter";

const CHOICES: ReadonlyArray<{ value: Choice; label: string }> = [
  { value: "subscription", label: "Claude subscription" },
  { value: "api_key", label: "Anthropic API key" },
  { value: "openrouter", label: "OpenRouter" },
];

export function HostedProviderStep({ keyWorks, onVerified }: { keyWorks: boolean; onVerified: () => void }) {
  const authMode = useDeploymentStore((s) => s.authMode);
  const [choice, setChoice] = useState<Choice>(authMode === "openrouter" ? "openrouter" : "subscription");
  const [problem, setProblem] = useState<string | null>(null);
  const group = useId();

  const useKeyBilling = async () => {
    setProblem(null);
    try {
      const failed = failedAgents(await api.selectCloudBilling("api_key"));
      useDeploymentStore.getState().update({ auth_mode: "api_key" });
      if (failed.length > 0) setProblem(couldNotUpdate(failed, "Try Continue again."));
      else onVerified();
    } catch (err) {
      setProblem(err instanceof ApiError && err.detail ? err.detail : "Could not select API-key billing. Try again.");
    }
  };

  return (
    <section className="ob-step-body" data-hosted-provider>
      <h2 className="ob-title">Connect your model provider</h2>
      <fieldset className="sys-provider-choice">
        <legend className="field-label">Choose how your agents run</legend>
        {CHOICES.map((c) => (
          <label key={c.value} className={`st-radio${choice === c.value ? " is-on" : ""}`} data-provider-choice={c.value}>
            <input type="radio" name={group} value={c.value} checked={choice === c.value} onChange={() => setChoice(c.value)} />
            <span>{c.label}</span>
          </label>
        ))}
      </fieldset>
      {choice === "openrouter" && <OpenRouterSection setup onReady={onVerified} />}
      {choice === "subscription" && <CloudClaudeSection onReady={onVerified} />}
      {choice === "api_key" && (
        <>
          <p className="ob-note">API-key billing applies to all agents and is charged per token.</p>
          <AnthropicKeyStep authState={keyWorks && authMode === "api_key" ? "ok" : null} onVerified={() => void useKeyBilling()} />
          {problem && (
            <p className="ob-error" role="alert">
              {problem}
            </p>
          )}
        </>
      )}
    </section>
  );
}
