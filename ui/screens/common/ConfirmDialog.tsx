// The one confirmation dialog of the interface: a title, a body, a confirm and
// a cancel button, optionally a danger style and a typed confirmation word.

import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useDialogFocus } from "./dialogFocus";

export interface ConfirmDialogProps {
  title: string;
  body: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  danger?: boolean;
  /** When set, the user types this word before the confirm button enables. */
  typedWord?: string;
  /** While true the buttons are disabled, the confirm button shows `busyLabel`, and the dialog cannot close. */
  busy?: boolean;
  busyLabel?: string;
  /** A failure to show inside the dialog. */
  error?: string | null;
  /** Hides the confirm button (for an outcome the user only acknowledges). */
  hideConfirm?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function typedConfirmationMatches(value: string, word: string): boolean {
  return value.trim().toLowerCase() === word.toLowerCase();
}

export function ConfirmDialog({
  title,
  body,
  confirmLabel,
  cancelLabel = "Cancel",
  danger = false,
  typedWord,
  busy = false,
  busyLabel,
  error,
  hideConfirm = false,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const [typed, setTyped] = useState("");
  const titleId = useId();
  const bodyId = useId();
  const inputId = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const canConfirm = !busy && (typedWord === undefined || typedConfirmationMatches(typed, typedWord));

  // While busy the dialog cannot close, and Escape does not reach what lies under it either.
  useDialogFocus(dialogRef, { onEscape: () => !busy && onCancel() });

  useEffect(() => {
    (typedWord !== undefined ? inputRef.current : cancelRef.current)?.focus();
  }, [typedWord]);

  return (
    <div
      className="dialog-backdrop"
      data-confirm-dialog
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !busy) onCancel();
      }}
    >
      <div ref={dialogRef} className="dialog" role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={bodyId}>
        <h2 id={titleId} className="dialog-title">
          {title}
        </h2>
        <div id={bodyId} className="dialog-body">
          {body}
        </div>
        {typedWord !== undefined && (
          <div className="dialog-typed">
            <label htmlFor={inputId} className="field-label">
              Type {typedWord} to confirm
            </label>
            <input
              id={inputId}
              ref={inputRef}
              className="input"
              value={typed}
              autoComplete="off"
              spellCheck={false}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && canConfirm) onConfirm();
              }}
            />
          </div>
        )}
        {error && (
          <p className="dialog-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button ref={cancelRef} type="button" className="btn btn-ghost" disabled={busy} onClick={onCancel}>
            {cancelLabel}
          </button>
          {!hideConfirm && (
            <button
              type="button"
              className={`btn ${danger ? "btn-danger" : "btn-primary"}`}
              disabled={!canConfirm}
              onClick={onConfirm}
              data-confirm
            >
              {busy && <span className="spinner" />}
              {busy && busyLabel ? busyLabel : confirmLabel}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
