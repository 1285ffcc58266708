// The agent's files in its settings: open its workspace folder, or delete the
// agent with a choice of what happens to its files.

import { useState } from "react";
import { LOCAL_BACKEND_ONLY, workspaceFolderPath } from "../../core/agentCreation";
import { isDesktopShell, openPath, useLocalBackend } from "../../core/bridge";
import { DeleteAgentDialog } from "./DeleteAgentDialog";
import "./agentRemoval.css";

export function WorkspaceSection({ directory }: { directory: string }) {
  const local = useLocalBackend();
  const [error, setError] = useState<string | null>(null);
  const path = directory ? workspaceFolderPath(directory) : "";
  const enabled = isDesktopShell() && local && path !== "";

  const open = async () => {
    setError(null);
    try {
      await openPath(path);
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    }
  };

  return (
    <section className="ar-section" data-workspace-section>
      <h3 className="ar-section-title">Workspace</h3>
      <p className="ar-section-text">Open this agent's folder to view and edit its files directly.</p>
      <div className="ar-row">
        <button
          type="button"
          className="btn btn-sm"
          disabled={!enabled}
          title={enabled ? undefined : LOCAL_BACKEND_ONLY}
          onClick={() => void open()}
          data-open-workspace
        >
          Open workspace folder
        </button>
        {error && (
          <span className="ar-inline-error" role="alert">
            {error}
          </span>
        )}
      </div>
      {path && <code className="ar-path">{path}</code>}
    </section>
  );
}

export function DeleteAgentSection({
  agent,
  isLast,
  onDeleted,
}: {
  agent: { slug: string; name: string };
  isLast: boolean;
  onDeleted?: (slug: string) => void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <section className="ar-section ar-danger-zone" data-delete-section>
      <h3 className="ar-section-title">Delete agent</h3>
      <p className="ar-section-text">Remove {agent.name} from Tamsel. You choose what happens to its files.</p>
      <button type="button" className="btn btn-sm btn-outline-danger" onClick={() => setOpen(true)} data-delete-agent>
        Delete {agent.name}
      </button>
      {open && <DeleteAgentDialog agent={agent} isLast={isLast} onClose={() => setOpen(false)} onDeleted={onDeleted} />}
    </section>
  );
}
