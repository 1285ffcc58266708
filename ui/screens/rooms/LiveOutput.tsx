// The live output of a turn behind a pill: "Streaming…" while it arrives,
// "Output" once it has; the panel closes by itself when streaming ends.

import { useEffect, useState } from "react";
import { stripLoadSentinels } from "../../core/connection/text";

export function LiveOutputPanel({ text, streaming }: { text: string; streaming: boolean }) {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!streaming) setOpen(false);
  }, [streaming]);
  const shown = stripLoadSentinels(text);
  if (shown === "") return null;
  return (
    <div className="live-output" data-live-output={streaming ? "streaming" : "done"}>
      <button
        type="button"
        className="live-output-pill"
        title={open ? "Hide live output" : "Show live output"}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {streaming && <span className="live-output-dot" aria-hidden="true" />}
        <span>{streaming ? "Streaming…" : "Output"}</span>
        <span aria-hidden="true">{open ? "▼" : "▶"}</span>
      </button>
      {open && (
        <pre className="live-output-text" data-live-output-text>
          {shown}
        </pre>
      )}
    </div>
  );
}
