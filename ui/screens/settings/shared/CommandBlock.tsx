// A shell command shown for copying, with "Copy" that says "Copied" only when
// the text really reached the clipboard.

import { useCopyAction } from "../../common/clipboard";

export function CommandBlock({ command, label = "Copy", role }: { command: string; label?: string; role: string }) {
  const [state, copy] = useCopyAction();
  return (
    <div className="st-command" data-command={role}>
      <pre className="st-command-text">{command}</pre>
      <button type="button" className="btn btn-sm btn-ghost" onClick={() => void copy(command)} data-copy-command>
        {state === "copied" ? "Copied" : state === "failed" ? "Copy failed" : label}
      </button>
    </div>
  );
}
