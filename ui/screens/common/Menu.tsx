// A small pop-up menu at a point on the screen. Escape or a click outside closes it.

import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";

export interface MenuItem {
  label: string;
  onSelect?: () => void;
  disabled?: boolean;
  /** Tooltip, also shown when the item is disabled. */
  title?: string;
  danger?: boolean;
  /** Opens a second view instead of closing. */
  keepOpen?: boolean;
}

/** A position that keeps a menu of this size inside the window. */
export function clampMenuPosition(x: number, y: number, width = window.innerWidth, height = window.innerHeight) {
  return { x: Math.max(4, Math.min(x, width - 176)), y: Math.max(4, Math.min(y, height - 96)) };
}

export function Menu({
  x,
  y,
  items,
  heading,
  onClose,
  label,
  anchor = "point",
}: {
  x: number;
  y: number;
  items: MenuItem[];
  heading?: ReactNode;
  onClose: () => void;
  label: string;
  anchor?: "point" | "above";
}) {
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onDown, true);
    };
  }, [onClose]);

  // Focus the first item when the menu opens or shows another view; a menu
  // whose owner merely re-renders keeps the item the user is on.
  const view = `${typeof heading === "string" ? heading : ""}\n${items.map((i) => i.label).join("\n")}`;
  useEffect(() => {
    ref.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
  }, [view]);

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    let next: number;
    if (e.key === "ArrowDown") next = at < 0 ? 0 : (at + 1) % buttons.length;
    else if (e.key === "ArrowUp") next = at < 0 ? buttons.length - 1 : (at - 1 + buttons.length) % buttons.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = buttons.length - 1;
    else return;
    e.preventDefault();
    buttons[next].focus();
  };

  const style = anchor === "above" ? { left: x, bottom: window.innerHeight - y } : { left: x, top: y };
  return (
    <div ref={ref} className="menu" role="menu" aria-label={label} style={style} onKeyDown={onKeyDown} data-menu>
      {heading && <div className="menu-heading">{heading}</div>}
      {items.map((item, i) => (
        <button
          key={`${i}:${item.label}`}
          type="button"
          role="menuitem"
          className={`menu-item${item.danger ? " is-danger" : ""}`}
          disabled={item.disabled}
          title={item.title}
          onClick={() => {
            item.onSelect?.();
            if (!item.keepOpen) onClose();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
