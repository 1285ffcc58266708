// What the keys do in the box, in order: an open mention picker first, then
// Escape to stop a running turn, the command menu, the formatting shortcuts,
// Enter to send, and the list aids on Shift+Enter, blank and Backspace.

import { useRef, type KeyboardEvent } from "react";
import { commandMenuKey } from "../../core/composer/commands";
import { backspaceEmptyItem, blankStartsList, continueList, formatShortcut, insertLink, toggleWrap } from "../../core/composer/editing";
import { isImeComposing } from "../../core/composer/keys";
import type { CommandMenu } from "./useCommandMenu";
import type { ComposerBox, ComposerSending } from "./useComposerBox";
import type { MentionPicker } from "./useMentionPicker";

export interface ComposerKeys {
  onKeyDown: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
  onCompositionStart: () => void;
  onCompositionEnd: () => void;
}

export function useComposerKeys(
  box: ComposerBox,
  menu: CommandMenu,
  sending: ComposerSending,
  generating: boolean,
  picker?: MentionPicker,
): ComposerKeys {
  const composing = useRef(false);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isImeComposing(e, composing.current)) return;
    if (picker?.onKey(e)) return;

    if (e.key === "Escape" && generating) {
      e.preventDefault();
      sending.stop();
      return;
    }

    const action = commandMenuKey(e.key, menu.rows, menu.selected, e.shiftKey);
    if (action) {
      e.preventDefault();
      switch (action.type) {
        case "move":
          menu.select(action.selected);
          return;
        case "fill":
          box.edit(action.text, { start: action.text.length, end: action.text.length });
          return;
        case "send": {
          const row = menu.rows.find((r) => r.command === action.command);
          if (row) sending.runCommand(row);
          return;
        }
        case "dismiss":
          menu.select(0);
          box.edit("", { start: 0, end: 0 });
          return;
      }
    }

    const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
    if (!plain && !e.altKey) {
      const shortcut = formatShortcut(e.key, e.shiftKey);
      const selection = shortcut ? box.readSelection() : null;
      // Ctrl+K makes selected text a link; with nothing selected it is the
      // app's own Ctrl+K (search every conversation), which the frame handles.
      if (shortcut && selection && !(shortcut === "link" && selection.start === selection.end)) {
        e.preventDefault();
        box.applyEdit(shortcut === "link" ? insertLink(selection) : toggleWrap(selection, shortcut));
        return;
      }
    }

    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      sending.send(box.current(), e);
      return;
    }

    const aid = e.key === "Enter" ? continueList : e.key === " " && plain ? blankStartsList : e.key === "Backspace" && plain ? backspaceEmptyItem : null;
    const next = aid?.(box.readSelection());
    if (next) {
      e.preventDefault();
      box.applyEdit(next);
    }
  };

  return {
    onKeyDown,
    onCompositionStart: () => {
      composing.current = true;
    },
    onCompositionEnd: () => {
      composing.current = false;
    },
  };
}
