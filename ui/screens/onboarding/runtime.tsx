// Which runtime a new agent runs on, and the Gemini context limit a Gemini
// agent starts with.

import { useId } from "react";
import type { EngineState } from "../../core/api/types";
import { simulatedSuffix } from "../../system/Simulated";

export type Runtime = "claude" | "codex" | "gemini";

export const RUNTIME_LABELS: Record<Runtime, string> = {
  claude: "Claude",
  codex: "ChatGPT",
  gemini: "Gemini subscription",
};

/** The runtimes offered: ChatGPT and Gemini only on this computer's own daemon, when it reports them available. */
export function offeredRuntimes(hosted: boolean, engines: Record<string, EngineState | undefined>): Runtime[] {
  const out: Runtime[] = ["claude"];
  if (!hosted && engines.codex?.available) out.push("codex");
  if (!hosted && engines.gemini?.available) out.push("gemini");
  return out;
}

/** A runtime's name in a choice, with " (simulated)" when the daemon only plays its account here. */
export function runtimeLabel(runtime: string, engines: Record<string, EngineState | undefined> = {}): string {
  return (RUNTIME_LABELS[runtime as Runtime] ?? runtime) + simulatedSuffix(engines[runtime]);
}

/** Why the daemon says an engine cannot be used, when it says so. */
export function unavailableReason(engine: EngineState | null | undefined): string | null {
  return typeof engine?.reason === "string" && engine.reason.trim() !== "" ? engine.reason : null;
}

export function RuntimeChoice({
  value,
  onChange,
  offered,
  codexReason,
  disabled,
  engines,
}: {
  value: Runtime;
  onChange: (runtime: Runtime) => void;
  offered: readonly Runtime[];
  /** What the daemon says of each engine; a played one is named so. */
  engines?: Record<string, EngineState | undefined>;
  /** Why ChatGPT cannot be chosen, when the daemon says. */
  codexReason?: string | null;
  disabled?: boolean;
}) {
  const id = useId();
  const reasonId = useId();
  const reason = !offered.includes("codex") && codexReason ? codexReason : null;
  return (
    <div className="ob-field" data-runtime-choice>
      <label htmlFor={id} className="field-label">
        Agent runtime
      </label>
      <select
        id={id}
        className="input ob-select"
        value={value}
        disabled={disabled}
        aria-describedby={reason ? reasonId : undefined}
        onChange={(e) => onChange(e.target.value as Runtime)}
      >
        {offered.map((r) => (
          <option key={r} value={r}>
            {runtimeLabel(r, engines)}
          </option>
        ))}
      </select>
      {reason && (
        <p id={reasonId} className="ob-note" data-runtime-unavailable="codex">
          {reason}
        </p>
      )}
    </div>
  );
}

/** The Gemini context limit field; `error` shows under it. */
export function GeminiLimitField({
  value,
  onChange,
  error,
  disabled,
}: {
  value: string;
  onChange: (text: string) => void;
  error?: string | null;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div className="ob-field" data-gemini-limit>
      <label htmlFor={id} className="field-label">
        Gemini context limit (tokens)
      </label>
      <input
        id={id}
        className={`input${error ? " is-invalid" : ""}`}
        inputMode="numeric"
        value={value}
        disabled={disabled}
        aria-invalid={error ? true : undefined}
        onChange={(e) => onChange(e.target.value)}
      />
      <p className="ob-note">1,048,576 was verified for Gemini 3.8 Flash. Check this limit for another model.</p>
      {error && (
        <p className="ob-field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
