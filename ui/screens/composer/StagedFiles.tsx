// The files staged in an agent's box, and the button that adds some.

import { useRef } from "react";
import { CloseIcon, DocumentIcon, PaperclipIcon } from "../common/icons";
import type { ComposerBox } from "./useComposerBox";
import type { StagedFiles } from "./useStagedFiles";

export function StagedFileChips({ files, busy }: { files: StagedFiles; busy: boolean }) {
  if (files.staged.length === 0) return null;
  return (
    <ul className="tc-staged" aria-label="Attachments" data-staged-files>
      {files.staged.map((f) => (
        <li key={f.id} className="tc-staged-file" data-staged-file={f.file.name}>
          {f.url ? (
            <img className="tc-staged-thumb" src={f.url} alt="" />
          ) : (
            <span className="tc-staged-icon" aria-hidden="true">
              <DocumentIcon size={15} />
            </span>
          )}
          <span className="tc-staged-name" title={f.file.name}>
            {f.file.name}
          </span>
          <button
            type="button"
            className="chip-x"
            title="Remove attachment"
            aria-label={`Remove ${f.file.name}`}
            disabled={busy}
            onClick={() => files.remove(f.id)}
            data-remove-staged
          >
            <CloseIcon size={11} />
          </button>
        </li>
      ))}
    </ul>
  );
}

export function AttachButton({ files, box, busy }: { files: StagedFiles; box: ComposerBox; busy: boolean }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button
        type="button"
        className="icon-btn tc-attach"
        title="Attach files"
        aria-label="Attach files"
        disabled={busy}
        onClick={() => input.current?.click()}
        data-composer-attach
      >
        <PaperclipIcon size={17} />
      </button>
      <input
        ref={input}
        type="file"
        multiple
        hidden
        tabIndex={-1}
        aria-hidden="true"
        data-composer-file-input
        onChange={(e) => {
          files.stage(Array.from(e.target.files ?? []));
          e.target.value = "";
          box.focus();
        }}
      />
    </>
  );
}
