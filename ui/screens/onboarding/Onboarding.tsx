// The first run, when the daemon has no agents: welcome, connect a model,
// create the first agent at the forge, and say hello.

import { useCallback, useEffect, useRef, useState } from "react";
import {
  agentNameProblem,
  createAndStartAgent,
  createFailureMessage,
  DEFAULT_PERSONA_AXES,
  FORGE_TIMEOUT_WAIT_HINT,
  ForgeTimeout,
  GEMINI_DEFAULT_CONTEXT_WINDOW,
  nameToSlug,
  type CreationInput,
  type CreationResult,
} from "../../core/agentCreation";
import { api } from "../../core/api";
import type { AgentSummary, ClaudeAuth, Diagnostics, EngineState } from "../../core/api/types";
import { deploymentPatch, useDeploymentStore } from "../../core/deployment";
import { pendingGreetings } from "../../core/connection/helpers";
import { primeForgeSound } from "../avatar/sounds";
import AgentAvatar from "../avatar/Avatar";
import { HostedProviderStep } from "../../system/HostedProviderStep";
import { AnthropicKeyStep } from "./ConnectModel";
import { ForgeStage, useForgeRun } from "./ForgeStage";
import { IdentityForm, type IdentityValue } from "./IdentityForm";
import { ModelWays, welcomeLocal } from "./ModelWays";
import { EMPTY_IDENTITY, NotStartedWarning } from "./NewAgentDialog";
import { offeredRuntimes, unavailableReason, type Runtime } from "./runtime";
import "./onboarding.css";
import { tagged } from "../../core/log";

const log = tagged("onboarding");

type Step = 1 | 2 | 3 | 4;

export const WELCOME_HOSTED_CLOUD =
  "Your agents run in your private Tamsel Cloud workspace, using your own Claude subscription or Anthropic API key.";
export const WELCOME_HOSTED_KEY = "Your agents run in your Tamsel Cloud workspace, on your own Anthropic API key.";

interface ModelStatus {
  authOk: boolean;
  authState: string | null;
  claudeAuth: ClaudeAuth | null;
  toolAvailable: boolean;
  agents: AgentSummary[];
  engines: Record<string, EngineState | undefined>;
}

function readStatus(diag: Diagnostics, agents: AgentSummary[]): ModelStatus {
  const tool = Array.isArray(diag.tools) ? diag.tools.find((t) => t && t.name === "claude") : undefined;
  const engines = deploymentPatch(diag).engines ?? {};
  return {
    authOk: diag.auth_state === "ok",
    authState: typeof diag.auth_state === "string" ? diag.auth_state : null,
    claudeAuth: diag.claude_auth ?? null,
    toolAvailable: tool?.available === true,
    agents,
    engines,
  };
}

function StepDots({ step }: { step: Step }) {
  return (
    <ol className="ob-dots" aria-label={`Step ${step} of 4`} data-step-dots>
      {[1, 2, 3, 4].map((n) => (
        <li key={n} className={`ob-dot${n === step ? " is-current" : n < step ? " is-done" : ""}`} aria-current={n === step ? "step" : undefined} />
      ))}
    </ol>
  );
}

export interface OnboardingProps {
  /** Onboarding ends with the agent to open. */
  onComplete: (slug: string) => void;
  holdLimitMs?: number;
}

export function Onboarding({ onComplete, holdLimitMs }: OnboardingProps) {
  const hosted = useDeploymentStore((s) => s.deployment === "hosted");
  const cloudLogin = useDeploymentStore((s) => s.cloudClaudeLogin);
  const knownEngines = useDeploymentStore((s) => s.engines);
  const [step, setStep] = useState<Step>(1);

  // Step 2.
  const [status, setStatus] = useState<ModelStatus | null>(null);
  const [fetchError, setFetchError] = useState(false);
  const [fetching, setFetching] = useState(false);
  const [visit, setVisit] = useState(0);
  const [runtime, setRuntime] = useState<Runtime>("claude");
  const [geminiLimit, setGeminiLimit] = useState(GEMINI_DEFAULT_CONTEXT_WINDOW);

  // Step 3.
  const [identity, setIdentity] = useState<IdentityValue>(() => ({ ...EMPTY_IDENTITY, personaAxes: { ...DEFAULT_PERSONA_AXES } }));
  const [forging, setForging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const forge = useForgeRun<CreationResult>(holdLimitMs, FORGE_TIMEOUT_WAIT_HINT);
  const lateWork = useRef<Promise<CreationResult> | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const modelRef = useRef<HTMLDivElement>(null);
  const createRef = useRef<HTMLElement>(null);

  // Step 4.
  const [created, setCreated] = useState<{ slug: string; name: string; emoji: string; started: boolean; startError?: string } | null>(null);
  const primary = useRef<HTMLButtonElement>(null);

  const fetchStatus = useCallback(async (): Promise<ModelStatus | null> => {
    setFetching(true);
    setFetchError(false);
    try {
      const [diag, agents] = await Promise.all([api.getDiagnostics(), api.listAgents()]);
      useDeploymentStore.getState().update(diag);
      const next = readStatus(diag, agents);
      setStatus(next);
      return next;
    } catch (err) {
      log.warn("status check failed:", err);
      setFetchError(true);
      return null;
    } finally {
      setFetching(false);
    }
  }, []);

  // Once per visit to the step (and again on Retry).
  useEffect(() => {
    if (step === 2) void fetchStatus();
  }, [step, visit, fetchStatus]);

  // The focus follows the steps: the button that moved on is gone, and a
  // failed creation brings the name field back for correcting.
  useEffect(() => {
    if (step === 1 || step === 4) primary.current?.focus();
    if (step === 2) modelRef.current?.focus();
  }, [step]);

  useEffect(() => {
    if (step !== 3) return;
    // While the forge works the name field is gone; the step itself keeps the focus.
    if (forging) createRef.current?.focus();
    else nameRef.current?.focus();
  }, [step, forging]);

  const finishModelStep = useCallback(() => {
    const agents = status?.agents ?? [];
    if (agents.length > 0) {
      onComplete(agents[0].slug);
      return;
    }
    setStep(3);
  }, [onComplete, status]);

  const accept = useCallback((r: CreationResult, name: string, emoji: string) => {
    lateWork.current = null;
    forge.clear();
    setForging(false);
    setError(null);
    if (r.started) pendingGreetings.add(r.slug);
    setCreated({ slug: r.slug, name, emoji, started: r.started, startError: r.startError });
    setStep(4);
  }, [forge]);

  const slug = nameToSlug(identity.name.trim());
  const problem = agentNameProblem(identity.name, status?.agents.map((a) => a.slug) ?? []);
  const canCreate = !forging && slug !== "" && problem === null;

  const create = () => {
    if (!canCreate) return;
    primeForgeSound();
    setError(null);
    const input: CreationInput = { name: identity.name, emoji: identity.emoji, identity: identity.identity, personaAxes: identity.personaAxes };
    if (runtime === "codex" || runtime === "gemini") input.engine = runtime;
    if (runtime === "gemini") input.gemini = { context_window: geminiLimit };
    const name = identity.name.trim();
    const emoji = identity.emoji;
    const work = createAndStartAgent(input);
    lateWork.current = null;
    // A daemon that answers after the forge gave up still finishes the step.
    work.then(
      (r) => {
        if (lateWork.current === work) accept(r, name, emoji);
      },
      (err: unknown) => {
        if (lateWork.current !== work) return;
        lateWork.current = null;
        setError(createFailureMessage(err, nameToSlug(name)));
      },
    );
    setForging(true);
    forge.start(work).promise.catch((err: unknown) => {
      if (err instanceof ForgeTimeout) lateWork.current = work;
    });
  };

  const engines = status?.engines ?? {};
  const offered = offeredRuntimes(hosted, engines);
  const codexReason = unavailableReason(engines.codex);

  const modelStep = () => {
    if (!hosted) {
      return (
        <ModelWays
          status={status}
          failed={fetchError && !fetching}
          onRetry={() => setVisit((v) => v + 1)}
          onRefresh={fetchStatus}
          runtime={runtime}
          onRuntime={setRuntime}
          offered={offered}
          engines={engines}
          codexReason={codexReason}
          onFinish={finishModelStep}
          onGeminiReady={(limit) => {
            setGeminiLimit(limit);
            finishModelStep();
          }}
        />
      );
    }
    if (fetching && !status) {
      return (
        <p className="ob-lead ob-checking" role="status">
          <span className="spinner" /> Checking your workspace…
        </p>
      );
    }
    if (fetchError || !status) {
      return (
        <div className="ob-step-body" data-status-error>
          <p className="ob-error" role="alert">
            We can't reach your workspace right now.
          </p>
          <div className="ob-actions">
            <button type="button" className="btn btn-primary" onClick={() => setVisit((v) => v + 1)} data-onboarding-retry>
              Retry
            </button>
          </div>
        </div>
      );
    }
    return cloudLogin ? (
      <HostedProviderStep keyWorks={status.authState === "ok"} onVerified={finishModelStep} />
    ) : (
      <AnthropicKeyStep authState={status.authState} onVerified={finishModelStep} />
    );
  };

  return (
    <main className="ob-screen" data-onboarding data-onboarding-step={step}>
      <div className="ob-column">
        <StepDots step={step} />

        {step === 1 && (
          <section className="ob-step-body ob-welcome" aria-labelledby="ob-welcome-title">
            <div className="ob-hero" aria-hidden="true">
              <AgentAvatar agent={{ slug: "tamsel", emoji: "🔥", configLoaded: true }} size={88} />
            </div>
            <h1 id="ob-welcome-title" className="ob-title ob-title-xl">
              Welcome to Tamsel
            </h1>
            <p className="ob-lead">{hosted ? (cloudLogin ? WELCOME_HOSTED_CLOUD : WELCOME_HOSTED_KEY) : welcomeLocal(knownEngines)}</p>
            <div className="ob-actions ob-actions-center">
              <button ref={primary} type="button" className="btn btn-primary btn-lg" onClick={() => setStep(2)} data-onboarding-start>
                Get Started
              </button>
            </div>
          </section>
        )}

        {step === 2 && (
          <div ref={modelRef} className="ob-model" role="region" aria-label="Connect a model" tabIndex={-1}>
            {modelStep()}
          </div>
        )}

        {step === 3 && (
          <section ref={createRef} className="ob-step-body ob-create" aria-labelledby="ob-create-title" tabIndex={-1}>
            <h1 id="ob-create-title" className="ob-title">
              Create your first agent
            </h1>
            <p className="ob-lead">Name and emoji are their identity; the personality seeds their SOUL. You can customise it all further later.</p>
            {forging ? (
              <ForgeStage
                emoji={identity.emoji}
                slug={slug}
                run={forge.run}
                onRevealed={(r) => accept(r, identity.name.trim(), identity.emoji)}
                onCooled={(err) => {
                  forge.clear();
                  setForging(false);
                  setError(err instanceof ForgeTimeout ? err.message : createFailureMessage(err, slug));
                }}
              />
            ) : (
              <IdentityForm
                value={identity}
                onChange={(patch) => setIdentity((v) => ({ ...v, ...patch }))}
                onSubmit={create}
                canSubmit={canCreate}
                existingSlugs={status?.agents.map((a) => a.slug) ?? []}
                nameRef={nameRef}
              />
            )}
            {error && (
              <p className="ob-error" role="alert" data-create-error>
                {error}
              </p>
            )}
            <div className="ob-actions">
              <button type="button" className="btn btn-primary btn-lg" disabled={!canCreate} onClick={create} data-create-submit>
                {forging && <span className="spinner" />}
                Create Agent
              </button>
            </div>
          </section>
        )}

        {step === 4 && created && (
          <section className="ob-step-body ob-ready" aria-labelledby="ob-ready-title" data-onboarding-ready>
            <div className="ob-hero">
              <AgentAvatar agent={{ slug: created.slug, emoji: created.emoji, configLoaded: true }} size={96} label={created.name} />
            </div>
            <h1 id="ob-ready-title" className="ob-title">
              {created.name} is ready
            </h1>
            <p className="ob-lead">
              Say hello to {created.name} to finish setting them up. They'll introduce themselves and grow into their personality.
            </p>
            {!created.started && <NotStartedWarning reason={created.startError} />}
            <div className="ob-actions ob-actions-center">
              <button ref={primary} type="button" className="btn btn-primary btn-lg" onClick={() => onComplete(created.slug)} data-open-chat>
                Open Chat
              </button>
            </div>
          </section>
        )}
      </div>
    </main>
  );
}
