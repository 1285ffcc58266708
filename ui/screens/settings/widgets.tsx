// Small pieces every settings panel is built from: a titled section, a
// labelled select, a switch, and the status line of a field being saved.

import { useId, type ReactNode } from "react";
import type { FieldRunner } from "./useAgentConfig";

export function Section({
  title,
  hint,
  children,
  role,
}: {
  title: string;
  hint?: ReactNode;
  children?: ReactNode;
  /** The data-settings-section value tests and styles find it by. */
  role: string;
}) {
  return (
    <section className="st-section" data-settings-section={role}>
      <h3 className="st-section-title">{title}</h3>
      {hint && <p className="st-section-hint">{hint}</p>}
      {children}
    </section>
  );
}

/** "Saving…", the error in red, or "Saved." in green. */
export function FieldStatus({ runner, savedText = "Saved." }: { runner: Pick<FieldRunner<unknown>, "saving" | "error" | "savedAt">; savedText?: string }) {
  if (runner.saving)
    return (
      <span className="st-status" role="status" data-field-status="saving">
        Saving…
      </span>
    );
  if (runner.error)
    return (
      <span className="st-status is-error" role="alert" data-field-status="error">
        {runner.error}
      </span>
    );
  if (runner.savedAt !== null)
    return (
      <span className="st-status is-saved" role="status" data-field-status="saved">
        {savedText}
      </span>
    );
  return null;
}

export interface Choice {
  value: string;
  label: string;
}

export function SelectField({
  label,
  value,
  choices,
  onChange,
  hint,
  disabled,
  role,
  children,
}: {
  label: string;
  value: string;
  choices: readonly Choice[];
  onChange: (value: string) => void;
  hint?: ReactNode;
  disabled?: boolean;
  role: string;
  children?: ReactNode;
}) {
  const id = useId();
  const hintId = useId();
  return (
    <div className="st-field" data-setting={role}>
      <label htmlFor={id} className="field-label">
        {label}
      </label>
      <div className="st-row">
        <select
          id={id}
          className="input st-select"
          value={value}
          disabled={disabled}
          aria-describedby={hint ? hintId : undefined}
          onChange={(e) => onChange(e.target.value)}
        >
          {choices.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
        {children}
      </div>
      {hint && (
        <p id={hintId} className="st-hint">
          {hint}
        </p>
      )}
    </div>
  );
}

export function SwitchField({
  label,
  hint,
  checked,
  onChange,
  disabled,
  role,
  children,
}: {
  label: string;
  hint?: ReactNode;
  checked: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
  role: string;
  children?: ReactNode;
}) {
  const id = useId();
  const hintId = useId();
  return (
    <div className="st-switch-row" data-setting={role}>
      <div className="st-switch-text">
        <label htmlFor={id} className="st-switch-label">
          {label}
        </label>
        {hint && (
          <p id={hintId} className="st-hint">
            {hint}
          </p>
        )}
        {children}
      </div>
      <input
        id={id}
        type="checkbox"
        role="switch"
        className="st-switch"
        checked={checked}
        disabled={disabled}
        aria-describedby={hint ? hintId : undefined}
        onChange={(e) => onChange(e.target.checked)}
      />
    </div>
  );
}

export function Loading() {
  return (
    <p className="st-muted" role="status">
      <span className="spinner" /> Loading…
    </p>
  );
}

export function ErrorLine({ children }: { children: ReactNode }) {
  return (
    <p className="ob-error st-error" role="alert">
      {children}
    </p>
  );
}
