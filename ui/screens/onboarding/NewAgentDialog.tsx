// "New agent" from the sidebar: runtime, identity, and the forge that reveals
// the new agent's being while the daemon creates and starts it.

import { useCallback, useEffect, useId, useRef, useState } from "react";
import {
  agentNameProblem,
  createFailureMessage,
  DEFAULT_AGENT_EMOJI,
  DEFAULT_PERSONA_AXES,
  ForgeCancelled,
  ForgeTimeout,
  GEMINI_DEFAULT_CONTEXT_WINDOW,
  INVALID_GEMINI_LIMIT,
  nameToSlug,
  NOT_STARTED_WARNING,
  parseGeminiLimit,
  type CreationInput,
  type CreationResult,
} from "../../core/agentCreation";
import { useDeploymentStore } from "../../core/deployment";
import { useChatStore } from "../../core/store";
import { primeForgeSound } from "../avatar/sounds";
import { agentComposerBox } from "../composer/Composer";
import { useDialogFocus } from "../common/dialogFocus";
import { ForgeStage, useForgeRun } from "./ForgeStage";
import { IdentityForm, type IdentityValue } from "./IdentityForm";
import { useAgentLifecycle } from "./lifecycle";
import { CodexSection, GeminiSection } from "../../system/EngineAccounts";
import { GeminiLimitField, offeredRuntimes, RuntimeChoice, unavailableReason, type Runtime } from "./runtime";
import "./onboarding.css";

type Phase = "form" | "forging" | "revealed";

export interface NewAgentDialogProps {
  onClose: () => void;
  /** How long the forge waits for the daemon (tests shorten it). */
  holdLimitMs?: number;
}

export const EMPTY_IDENTITY: IdentityValue = {
  name: "",
  emoji: DEFAULT_AGENT_EMOJI,
  identity: "",
  personaAxes: { ...DEFAULT_PERSONA_AXES },
};

/** A created agent that did not start, with the daemon's word on why when it gave one. */
export function NotStartedWarning({ reason }: { reason?: string }) {
  return (
    <p className="ob-warning" role="status" data-not-started>
      <span>{NOT_STARTED_WARNING}</span>
      {reason && (
        <span className="ob-warning-detail" data-start-error>
          {reason}
        </span>
      )}
    </p>
  );
}

export function NewAgentDialog({ onClose, holdLimitMs }: NewAgentDialogProps) {
  const lifecycle = useAgentLifecycle();
  const existing = useChatStore((s) => s.fetchedAgents).map((a) => a.slug);
  const hosted = useDeploymentStore((s) => s.deployment === "hosted");
  const engines = useDeploymentStore((s) => s.engines);
  const [identity, setIdentity] = useState<IdentityValue>(() => ({ ...EMPTY_IDENTITY, personaAxes: { ...DEFAULT_PERSONA_AXES } }));
  const [runtime, setRuntime] = useState<Runtime>("claude");
  const [limitText, setLimitText] = useState(String(GEMINI_DEFAULT_CONTEXT_WINDOW));
  const [limitError, setLimitError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [phase, setPhase] = useState<Phase>("form");
  const [result, setResult] = useState<CreationResult | null>(null);
  const [forged, setForged] = useState<{ emoji: string; slug: string }>({ emoji: DEFAULT_AGENT_EMOJI, slug: "" });
  const forge = useForgeRun<CreationResult>(holdLimitMs);
  const nameRef = useRef<HTMLInputElement>(null);
  const doneRef = useRef<HTMLButtonElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  // Once the agent exists it is the active chat behind the dialog: closing hands the keyboard to its message box.
  useDialogFocus(dialogRef, { returnTo: () => (result !== null ? agentComposerBox() : null) });

  const slug = nameToSlug(identity.name.trim());
  const problem = agentNameProblem(identity.name, existing);
  const canCreate = phase === "form" && slug !== "" && problem === null;
  const closable = phase !== "forging";
  const codexReason = unavailableReason(engines.codex);

  useEffect(() => {
    nameRef.current?.focus();
  }, []);

  useEffect(() => {
    if (phase === "revealed") doneRef.current?.focus();
    if (phase === "form") nameRef.current?.focus();
    // The form (and the field that had the focus) gives way to the forge: the dialog keeps the focus.
    if (phase === "forging") dialogRef.current?.focus();
  }, [phase]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // While forging, Escape belongs to the forge (it skips ahead) and never closes.
      if (e.key !== "Escape" || !closable) return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [closable, onClose]);

  const create = useCallback(() => {
    if (!canCreate) return;
    primeForgeSound();
    setError(null);
    setLimitError(null);
    const input: CreationInput = {
      name: identity.name,
      emoji: identity.emoji,
      identity: identity.identity,
      personaAxes: identity.personaAxes,
    };
    if (runtime === "codex" || runtime === "gemini") input.engine = runtime;
    if (runtime === "gemini") {
      const limit = parseGeminiLimit(limitText);
      if (limit === null) {
        setLimitError(INVALID_GEMINI_LIMIT);
        return;
      }
      input.gemini = { context_window: limit };
    }
    setForged({ emoji: identity.emoji, slug });
    setPhase("forging");
    forge.start(lifecycle.create(input));
  }, [canCreate, forge, identity, lifecycle, limitText, runtime, slug]);

  const onRevealed = useCallback((r: CreationResult) => {
    setResult(r);
    setPhase("revealed");
  }, []);

  const onCooled = useCallback(
    (err: unknown) => {
      forge.clear();
      if (err instanceof ForgeCancelled) {
        onClose();
        return;
      }
      setPhase("form");
      setError(err instanceof ForgeTimeout ? err.message : createFailureMessage(err, forged.slug));
    },
    [forge, forged.slug, onClose],
  );

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && closable) onClose();
      }}
      data-new-agent-dialog
    >
      <div
        ref={dialogRef}
        className="dialog dialog-wide ob-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <h2 id={titleId} className="dialog-title">
          New agent
        </h2>
        {phase === "form" ? (
          <div className="ob-dialog-body">
            <RuntimeChoice value={runtime} onChange={setRuntime} offered={offeredRuntimes(hosted, engines)} codexReason={codexReason} engines={engines} />
            {runtime === "gemini" && <GeminiLimitField value={limitText} onChange={setLimitText} error={limitError} />}
            {runtime === "codex" && <CodexSection />}
            {runtime === "gemini" && <GeminiSection />}
            <IdentityForm
              value={identity}
              onChange={(patch) => setIdentity((v) => ({ ...v, ...patch }))}
              onSubmit={create}
              canSubmit={canCreate}
              existingSlugs={existing}
              nameRef={nameRef}
            />
          </div>
        ) : (
          <div className="ob-dialog-forge">
            <ForgeStage
              emoji={forged.emoji}
              slug={forged.slug}
              run={forge.run}
              onRevealed={onRevealed}
              onCooled={onCooled}
            />
            {phase === "forging" && (
              <p className="ob-forge-status" role="status">
                Forging {identity.name.trim() || forged.slug}…
              </p>
            )}
            {phase === "revealed" && result && !result.started && <NotStartedWarning reason={result.startError} />}
          </div>
        )}
        {error && (
          <p className="dialog-error" role="alert" data-create-error>
            {error}
          </p>
        )}
        <div className="dialog-actions">
          {phase === "revealed" ? (
            <button ref={doneRef} type="button" className="btn btn-primary" onClick={onClose} data-create-done>
              Done
            </button>
          ) : (
            <>
              <button
                type="button"
                className="btn btn-ghost"
                onClick={() => (phase === "forging" ? forge.cancel() : onClose())}
                data-create-cancel
              >
                Cancel
              </button>
              <button type="button" className="btn btn-primary" disabled={!canCreate} onClick={create} data-create-submit>
                {phase === "forging" && <span className="spinner" />}
                Create Agent
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
