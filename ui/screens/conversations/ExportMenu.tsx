// "Export…" beside a read-only transcript's or a room's title (and a routine
// run's report): the
// conversation as Markdown or JSON in a file, or as Markdown on the clipboard.

import { useState } from "react";
import { clampMenuPosition, Menu } from "../common/Menu";
import { MoreIcon } from "../common/icons";
import { exportItems, type ExportSource } from "./exporting";

export function ExportMenuButton({
  source,
  className = "btn btn-sm btn-ghost",
  label = "Export this conversation",
}: {
  source: ExportSource;
  className?: string;
  /** What the button says to a screen reader (what it exports). */
  label?: string;
}) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  return (
    <>
      <button
        type="button"
        className={className}
        aria-label={label}
        title="Export…"
        aria-haspopup="menu"
        onClick={(e) => {
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          setAt(clampMenuPosition(r.left, r.bottom));
        }}
        data-export-menu
      >
        <MoreIcon size={14} /> Export…
      </button>
      {at && <Menu x={at.x} y={at.y} items={exportItems(source)} label="Export" onClose={() => setAt(null)} />}
    </>
  );
}
