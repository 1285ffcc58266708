// "Connect your model" on this computer: every way to a model this
// installation really has, as cards in order (Claude Code, a model server on
// this computer, OpenRouter), and under them a way on without any, with the
// demo engine. Each card says its own failures; the others stay usable.

import { useId } from "react";
import type { ClaudeAuth, EngineState } from "../../core/api/types";
import { CodexSection, GeminiSection } from "../../system/EngineAccounts";
import { LocalModelSection } from "../../system/LocalModelSection";
import { OpenRouterSection } from "../../system/OpenRouterSection";
import { ClaudeInstall, ClaudeSignIn } from "./ConnectModel";
import { RuntimeChoice, type Runtime } from "./runtime";

export const MODEL_STEP_LEAD = "Choose how your agents think. You can change it any time in Settings → AI providers.";
export const WITHOUT_MODEL_NOTE = "Your first agent answers with demo replies until you connect a model.";

/** What the step knows of Claude Code once the daemon answered. */
export interface ClaudeStatus {
  authOk: boolean;
  claudeAuth: ClaudeAuth | null;
  toolAvailable: boolean;
}

/** The ways a subscription can power the agents, as the welcome names them. */
export function welcomeLocal(engines: Record<string, EngineState | undefined>): string {
  const plans = ["Claude", ...(engines.codex?.available ? ["ChatGPT"] : []), ...(engines.gemini?.available ? ["Gemini"] : [])];
  const plan = plans.length === 1 ? plans[0] : `${plans.slice(0, -1).join(", ")} or ${plans[plans.length - 1]}`;
  return `Tamsel runs AI agents locally on your machine, powered by your ${plan} subscription, a model server on this computer, or an OpenRouter key. Your agents, your hardware, your data.`;
}

function ClaudeCodeCard({
  status,
  failed,
  onRetry,
  onRefresh,
  onContinue,
}: {
  status: ClaudeStatus | null;
  failed: boolean;
  onRetry: () => void;
  onRefresh: () => Promise<ClaudeStatus | null>;
  onContinue: () => void;
}) {
  const titleId = useId();
  return (
    <section className="ob-card ob-way" aria-labelledby={titleId} data-way="claude-code">
      <div className="ob-card-head">
        <h3 id={titleId} className="ob-card-title">
          Claude Code
        </h3>
        <span className="ob-badge">Claude runtime</span>
      </div>
      {failed ? (
        <div className="ob-way-body" data-status-error>
          <p className="ob-error" role="alert">
            Could not reach the Tamsel daemon. Make sure quord is running.
          </p>
          <div className="ob-actions">
            <button type="button" className="btn" onClick={onRetry} data-onboarding-retry>
              Retry
            </button>
          </div>
        </div>
      ) : !status ? (
        <p className="ob-card-text ob-checking" role="status">
          <span className="spinner" /> Checking auth status…
        </p>
      ) : status.toolAvailable ? (
        <ClaudeSignIn auth={status.claudeAuth} authOk={status.authOk} onRefresh={() => void onRefresh()} onContinue={onContinue} />
      ) : (
        <ClaudeInstall onRecheck={async () => (await onRefresh())?.toolAvailable === true} />
      )}
    </section>
  );
}

export function ModelWays({
  status,
  failed,
  onRetry,
  onRefresh,
  runtime,
  onRuntime,
  offered,
  engines,
  codexReason,
  onFinish,
  onGeminiReady,
}: {
  status: ClaudeStatus | null;
  /** The daemon's state could not be read. */
  failed: boolean;
  onRetry: () => void;
  onRefresh: () => Promise<ClaudeStatus | null>;
  runtime: Runtime;
  onRuntime: (runtime: Runtime) => void;
  offered: readonly Runtime[];
  engines: Record<string, EngineState | undefined>;
  codexReason: string | null;
  /** The step is done: on with the model now set up, or with the demo engine. */
  onFinish: () => void;
  onGeminiReady: (limit: number) => void;
}) {
  const titleId = useId();
  const claude = runtime === "claude";
  // Every slot keeps its place whatever shows, so a card that appears later
  // (the runtime choice once the daemon answered) never rebuilds the others and
  // loses what was typed into them.
  return (
    <section className="ob-step-body ob-ways" aria-labelledby={titleId} data-model-ways>
      <h2 id={titleId} className="ob-title">
        Connect your model
      </h2>
      <p className="ob-lead">{MODEL_STEP_LEAD}</p>
      {offered.length > 1 ? <RuntimeChoice value={runtime} onChange={onRuntime} offered={offered} codexReason={codexReason} engines={engines} /> : null}
      {runtime === "codex" ? <CodexSection onReady={onFinish} /> : null}
      {runtime === "gemini" ? <GeminiSection onReady={onGeminiReady} /> : null}
      {claude ? <ClaudeCodeCard status={status} failed={failed} onRetry={onRetry} onRefresh={onRefresh} onContinue={onFinish} /> : null}
      {claude ? (
        <div className="ob-card ob-way" data-way="local">
          <LocalModelSection setup onReady={onFinish} />
        </div>
      ) : null}
      {claude ? (
        <div className="ob-card ob-way" data-way="openrouter">
          <OpenRouterSection onReady={onFinish} />
        </div>
      ) : null}
      <div className="ob-without">
        <button type="button" className="btn btn-ghost" onClick={onFinish} data-continue-without-model>
          Continue without a model
        </button>
        <p className="ob-note">{WITHOUT_MODEL_NOTE}</p>
      </div>
    </section>
  );
}
