// A small pop-up menu at a point on the screen, with the keyboard of every
// menu (useMenu): Escape, Tab or a click outside closes it.

import { useRef, type ReactNode } from "react";
import { useMenu } from "./useMenu";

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
  const view = `${typeof heading === "string" ? heading : ""}\n${items.map((i) => i.label).join("\n")}`;
  const { onKeyDown, focusOpener } = useMenu(ref, { onClose, view });

  const style = anchor === "above" ? { left: x, bottom: window.innerHeight - y } : { left: x, top: y };
  return (
    <div ref={ref} className="menu" style={style} data-menu>
      {heading && (
        <div className="menu-heading" aria-hidden="true">
          {heading}
        </div>
      )}
      <div role="menu" aria-label={label} onKeyDown={onKeyDown}>
        {items.map((item, i) => (
          <button
            key={`${i}:${item.label}`}
            type="button"
            role="menuitem"
            className={`menu-item${item.danger ? " is-danger" : ""}`}
            disabled={item.disabled}
            title={item.title}
            onClick={() => {
              if (item.keepOpen) return item.onSelect?.();
              focusOpener();
              item.onSelect?.();
              onClose();
            }}
          >
            {item.label}
          </button>
        ))}
      </div>
    </div>
  );
}
