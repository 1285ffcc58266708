// The pop-ups under the chat header's pills: a menu of choices (model,
// effort, posture) with the keyboard of every menu, or a small pop-up of
// fields (the OpenRouter models).

import { useEffect, useRef, type ReactNode } from "react";
import { CheckIcon } from "../common/icons";
import { useMenu, usePopup } from "../common/useMenu";

/** A menu under a pill: its choices move with the arrow keys; Escape, Tab or a click outside closes it (and only it). */
export function PillMenu({ label, heading, onClose, error, children }: { label: string; heading?: ReactNode; onClose: () => void; error?: string | null; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const { onKeyDown } = useMenu(ref, { onClose, inside: () => ref.current?.parentElement ?? null });
  return (
    <div ref={ref} className="hc-menu" data-header-menu>
      {heading && (
        <div className="hc-menu-heading" aria-hidden="true">
          {heading}
        </div>
      )}
      <div role="menu" aria-label={label} onKeyDown={onKeyDown}>
        {children}
      </div>
      <PillError error={error} />
    </div>
  );
}

/** A pop-up of fields under a pill (the OpenRouter models): Tab moves through it, and it closes when the focus leaves. */
export function PillDialog({ label, onClose, error, children }: { label: string; onClose: () => void; error?: string | null; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  usePopup(ref, { onClose, inside: () => ref.current?.parentElement ?? null, tab: "moves" });
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>("select, input, button:not(:disabled)")?.focus();
  }, []);
  return (
    <div ref={ref} className="hc-menu" role="dialog" aria-label={label} data-header-menu>
      {children}
      <PillError error={error} />
    </div>
  );
}

function PillError({ error }: { error?: string | null }) {
  return error ? (
    <p className="hc-error" role="alert">
      {error}
    </p>
  ) : null;
}

export function MenuChoice({ label, detail, ticked, note, onChoose, disabled, role }: { label: ReactNode; detail?: ReactNode; ticked: boolean; note?: ReactNode; onChoose: () => void; disabled?: boolean; role?: string }) {
  return (
    <button type="button" className={`hc-choice${ticked ? " is-on" : ""}`} role="menuitemradio" aria-checked={ticked} disabled={disabled} onClick={onChoose} data-menu-choice={role}>
      <span className="hc-tick" aria-hidden="true">
        {ticked && <CheckIcon size={13} />}
      </span>
      <span className="hc-choice-text">
        <span className="hc-choice-label">
          {label}
          {note && <span className="hc-choice-note">{note}</span>}
        </span>
        {detail && <span className="hc-choice-detail">{detail}</span>}
      </span>
    </button>
  );
}
