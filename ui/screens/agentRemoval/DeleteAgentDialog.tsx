// Deleting an agent: the user chooses what happens to its files — archive
// them, copy them to a folder they pick first, or delete them for good.

import { useEffect, useId, useRef, useState } from "react";
import { deleteRequestFor, deleteToastText, LOCAL_BACKEND_ONLY, type DeleteChoice } from "../../core/agentCreation";
import { errorText } from "../../core/api";
import { chooseFolder, isDesktopShell, useLocalBackend } from "../../core/bridge";
import { useDeploymentStore } from "../../core/deployment";
import { showToast } from "../common/Toast";
import { useDialogFocus } from "../common/dialogFocus";
import { useAgentLifecycle } from "../onboarding/lifecycle";
import "./agentRemoval.css";

export interface DeleteAgentDialogProps {
  agent: { slug: string; name: string };
  /** The only agent: afterwards the application returns to the first run. */
  isLast: boolean;
  onClose: () => void;
  /** After a successful deletion. */
  onDeleted?: (slug: string) => void;
}

interface ChoiceRow {
  key: DeleteChoice;
  label: string;
  hint: string;
}

export function deleteChoices(hosted: boolean): ChoiceRow[] {
  const rows: ChoiceRow[] = [
    {
      key: "keep",
      label: "Remove agent, keep its files",
      hint: "Stops the agent for good and archives its files so you can recover them later.",
    },
    {
      key: "copy",
      label: "Copy files somewhere else, then remove",
      hint: "Copies all the agent's files to a folder you pick, then deletes the originals.",
    },
    {
      key: "delete",
      label: "Delete agent and its files",
      hint: hosted ? "Permanently deletes the agent's files from your workspace." : "Permanently deletes the agent's files from your computer.",
    },
  ];
  return hosted ? rows.filter((r) => r.key !== "copy") : rows;
}

export function DeleteAgentDialog({ agent, isLast, onClose, onDeleted }: DeleteAgentDialogProps) {
  const lifecycle = useAgentLifecycle();
  const hosted = useDeploymentStore((s) => s.deployment === "hosted");
  const local = useLocalBackend();
  const [choice, setChoice] = useState<DeleteChoice>("keep");
  const [folder, setFolder] = useState<string | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const titleId = useId();
  const bodyId = useId();
  const radios = useRef<Array<HTMLInputElement | null>>([]);
  const dialogRef = useRef<HTMLDivElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  useDialogFocus(dialogRef, { onEscape: () => !deleting && onClose() });
  const rows = deleteChoices(hosted);
  const canChoose = isDesktopShell() && local;
  const ready = !deleting && !choosing && (choice !== "copy" || folder !== null);

  useEffect(() => {
    radios.current[0]?.focus();
  }, []);

  // After a failure the button is usable again and takes the focus back for another try.
  useEffect(() => {
    if (!deleting && error) confirmRef.current?.focus();
  }, [deleting, error]);

  const pickFolder = async () => {
    setChoosing(true);
    setError(null);
    try {
      const picked = await chooseFolder(`Choose a backup folder for ${agent.name}`);
      if (picked) setFolder(picked);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setChoosing(false);
    }
  };

  const confirm = async () => {
    if (!ready) return;
    setDeleting(true);
    setError(null);
    const request = deleteRequestFor(choice, folder);
    try {
      const reply = await lifecycle.remove(agent.slug, request);
      if (!isLast) showToast(deleteToastText(choice, agent.name, folder, reply));
      onDeleted?.(agent.slug);
      onClose();
    } catch (err) {
      setError(errorText(err) || "Could not delete the agent.");
      setDeleting(false);
    }
  };

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !deleting) onClose();
      }}
      data-delete-agent-dialog
    >
      <div ref={dialogRef} className="dialog ar-dialog" role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={bodyId}>
        <h2 id={titleId} className="dialog-title">
          Delete {agent.name}?
        </h2>
        <div id={bodyId} className="dialog-body">
          <p>Choose what happens to {agent.slug}'s files.</p>
          {isLast && (
            <p className="ar-last" data-last-agent>
              This is your last agent. After you delete it, Tamsel goes back to the setup screen.
            </p>
          )}
        </div>
        <div className="ar-choices" role="radiogroup" aria-label="What happens to the files">
          {rows.map((row, i) => (
            <label key={row.key} className={`ar-choice${choice === row.key ? " is-on" : ""}${row.key === "delete" ? " is-danger" : ""}`} data-delete-choice={row.key}>
              <input
                ref={(el) => {
                  radios.current[i] = el;
                }}
                type="radio"
                name={`${titleId}-choice`}
                value={row.key}
                checked={choice === row.key}
                disabled={deleting}
                onChange={() => setChoice(row.key)}
              />
              <span className="ar-choice-text">
                <span className="ar-choice-label">{row.label}</span>
                <span className="ar-choice-hint">{row.hint}</span>
              </span>
            </label>
          ))}
        </div>
        {choice === "copy" && (
          <div className="ar-folder" data-backup-folder>
            <span className="field-label">Destination folder</span>
            <div className="ar-folder-row">
              <button
                type="button"
                className="btn btn-sm"
                disabled={!canChoose || choosing || deleting}
                title={canChoose ? undefined : LOCAL_BACKEND_ONLY}
                onClick={() => void pickFolder()}
                data-choose-folder
              >
                {choosing && <span className="spinner" />}
                Choose folder…
              </button>
              <span className={`ar-folder-path${folder ? "" : " is-empty"}`} data-folder-path>
                {folder ?? "No folder selected"}
              </span>
            </div>
            <p className="ar-note">A new folder named after the agent is created here.</p>
          </div>
        )}
        {error && (
          <p className="dialog-error" role="alert" data-delete-error>
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn btn-ghost" disabled={deleting} onClick={onClose}>
            Cancel
          </button>
          <button ref={confirmRef} type="button" className="btn btn-danger" disabled={!ready} onClick={() => void confirm()} data-confirm-delete>
            {deleting && <span className="spinner" />}
            {deleting ? "Deleting…" : "Delete agent"}
          </button>
        </div>
      </div>
    </div>
  );
}
