// Files staged in an agent's box, kept per chat in the store until they are
// sent: chosen with the attach button, pasted, or dropped on the box.

import type { ClipboardEvent } from "react";
import { namePastedFiles } from "../../core/composer/files";
import { useChatStore } from "../../core/store";
import type { StagedFile } from "../../core/store/types";
import type { ComposerBox } from "./useComposerBox";

export interface StagedFiles {
  staged: StagedFile[];
  stage: (files: File[]) => void;
  remove: (id: string) => void;
  /** Pasted files are staged instead of pasted. */
  onPaste: (e: ClipboardEvent) => void;
}

const NO_STAGED: StagedFile[] = [];

export function useStagedFiles(box: ComposerBox, chatKey: string): StagedFiles {
  const staged = useChatStore((s) => (chatKey ? s.agentStaged[chatKey] ?? NO_STAGED : NO_STAGED));

  const stage = (files: File[]) => {
    if (!chatKey || files.length === 0) return;
    useChatStore.getState().stageFiles(chatKey, files);
    box.setError(null);
  };

  return {
    staged,
    stage,
    remove: (id) => {
      useChatStore.getState().removeStagedFile(chatKey, id);
      // The chip and its button are gone: the box keeps the keyboard.
      box.focus();
    },
    onPaste: (e) => {
      const files = Array.from(e.clipboardData?.files ?? []);
      if (files.length === 0) return;
      e.preventDefault();
      stage(namePastedFiles(files));
    },
  };
}
