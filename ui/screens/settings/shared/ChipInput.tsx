// A list of ids as removable chips, with an input that adds one on Enter (and,
// where asked, when the field is left). The caller checks and normalises.

import { useId, type ReactNode } from "react";

interface Props {
  label: string;
  /** The list's accessible name ("Allowed people"). */
  listLabel: string;
  items: readonly string[];
  onRemove: (item: string) => void;
  value: string;
  onChange: (value: string) => void;
  /** Adds the typed text; the caller clears it when it was taken. */
  onAdd: () => void;
  addOnBlur?: boolean;
  placeholder?: string;
  hint?: ReactNode;
  error?: string | null;
  disabled?: boolean;
  role: string;
  /** Extra content of each chip (a checkbox, a name). */
  renderExtra?: (item: string) => ReactNode;
}

export function ChipInput({ label, listLabel, items, onRemove, value, onChange, onAdd, addOnBlur, placeholder, hint, error, disabled, role, renderExtra }: Props) {
  const id = useId();
  return (
    <div className="st-field" data-chip-input={role}>
      <label htmlFor={id} className="field-label">
        {label}
      </label>
      {items.length > 0 && (
        <ul className="st-chips" aria-label={listLabel}>
          {items.map((item) => (
            <li key={item} className="st-chip" data-chip={item}>
              {item}
              {renderExtra?.(item)}
              <button type="button" className="st-chip-x" aria-label={`Remove ${item}`} disabled={disabled} onClick={() => onRemove(item)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <input
        id={id}
        className="input"
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            if (value.trim() !== "") onAdd();
          }
        }}
        onBlur={() => {
          if (addOnBlur && value.trim() !== "") onAdd();
        }}
      />
      {error && (
        <p className="st-status is-error" role="alert">
          {error}
        </p>
      )}
      {hint && <p className="st-hint">{hint}</p>}
    </div>
  );
}
