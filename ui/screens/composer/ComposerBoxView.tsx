// The one box both composers draw: the menus above it, the staged files, the
// text field with its Send and Stop buttons, and the lines under it. What
// differs between an agent's chat and a group comes in through the hooks
// and the slots (picker, files, the line under the box).

import { useId, useState, type DragEvent, type ReactNode } from "react";
import { dragCarriesFiles } from "../../core/composer/files";
import type { ComposerTexts } from "../../core/composer/texts";
import { ArrowUpIcon, StopSquareIcon } from "../common/icons";
import { CommandMenu, commandRowId } from "./CommandMenu";
import { MentionPicker, mentionRowId } from "./MentionPicker";
import { AttachButton, StagedFileChips } from "./StagedFiles";
import type { CommandMenu as Menu } from "./useCommandMenu";
import type { ComposerBox, ComposerSending } from "./useComposerBox";
import { useComposerKeys } from "./useComposerKeys";
import type { MentionPicker as Picker } from "./useMentionPicker";
import type { StagedFiles } from "./useStagedFiles";
import "./composer.css";

export interface ComposerBoxViewProps {
  kind: "agent" | "group";
  box: ComposerBox;
  menu: Menu;
  sending: ComposerSending;
  generating: boolean;
  texts: ComposerTexts;
  /** The line under the box: the hint, or whom a group message reaches. */
  under: ReactNode;
  /** Drawn greyed out (an agent whose socket is not connected). */
  dimmed?: boolean;
  picker?: Picker;
  /** Without staged files the box takes no attachments, and refuses dropped files. */
  files?: StagedFiles;
}

export function ComposerBoxView({ kind, box, menu, sending, generating, texts, under, dimmed = false, picker, files }: ComposerBoxViewProps) {
  const [dragOver, setDragOver] = useState(false);
  const keys = useComposerKeys(box, menu, sending, generating, picker);
  const listId = useId();
  const hintId = useId();

  const onDragOver = (e: DragEvent) => {
    if (!dragCarriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = files ? "copy" : "none";
    if (files) setDragOver(true);
  };
  const onDrop = (e: DragEvent) => {
    if (!dragCarriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    setDragOver(false);
    files?.stage(Array.from(e.dataTransfer.files ?? []));
  };

  const pickerOpen = !menu.open && picker?.open === true;
  const listOpen = menu.open || pickerOpen;
  const activeOption = menu.open
    ? commandRowId(listId, Math.min(menu.selected, menu.rows.length - 1))
    : pickerOpen
      ? mentionRowId(listId, picker.selected)
      : undefined;

  return (
    <div
      className={`composer tc-composer${dimmed ? " is-disabled" : ""}${dragOver ? " is-drag-over" : ""}`}
      data-composer={kind}
      onDragOver={onDragOver}
      onDragLeave={() => setDragOver(false)}
      onDrop={onDrop}
    >
      <div className="tc-composer-inner">
        {menu.open && <CommandMenu id={listId} menu={menu} box={box} />}
        {pickerOpen && <MentionPicker id={listId} picker={picker} />}
        {files && <StagedFileChips files={files} busy={sending.busy} />}

        <div className="composer-box tc-box">
          {files && <AttachButton files={files} box={box} busy={sending.busy} />}
          <textarea
            ref={box.area}
            className="composer-input tc-input"
            data-composer-input
            rows={1}
            value={box.text}
            readOnly={sending.uploading}
            placeholder={texts.placeholder}
            aria-label={texts.label}
            aria-describedby={hintId}
            // A box with a list of commands (or of names to mention) that pops up as it is typed in.
            role="combobox"
            aria-haspopup="listbox"
            aria-expanded={listOpen}
            aria-autocomplete="list"
            aria-controls={listOpen ? listId : undefined}
            aria-activedescendant={activeOption}
            spellCheck
            onChange={(e) => box.input(e.target)}
            onSelect={(e) => box.setCaret(e.currentTarget.selectionEnd)}
            onKeyUp={(e) => box.setCaret(e.currentTarget.selectionEnd)}
            onClick={(e) => box.setCaret(e.currentTarget.selectionEnd)}
            onKeyDown={keys.onKeyDown}
            onCompositionStart={keys.onCompositionStart}
            onCompositionEnd={keys.onCompositionEnd}
            onPaste={files?.onPaste}
          />
          {sending.showStop && (
            <button
              type="button"
              className="composer-btn is-stop"
              aria-label={texts.stop}
              title={texts.stopTooltip}
              onClick={() => {
                sending.stop();
                box.focus();
              }}
              data-composer-stop
            >
              <StopSquareIcon size={15} />
            </button>
          )}
          {(!sending.showStop || (sending.steering && sending.canSend)) && (
            <button
              type="button"
              className="composer-btn is-send"
              aria-label={texts.send}
              title={sending.steering ? "Send to the running turn" : texts.send}
              disabled={!sending.canSend}
              onClick={(e) => {
                sending.send(box.current(), e);
                // The button disables once the box is empty; the focus stays where the next message is typed.
                box.focus();
              }}
              data-composer-send
            >
              {sending.uploading ? <span className="spinner" /> : <ArrowUpIcon size={16} />}
            </button>
          )}
        </div>

        <div className="tc-under" id={hintId}>
          {box.error && (
            <p className="tc-error" role="alert" {...(kind === "group" ? { "data-group-send-error": "" } : { "data-composer-error": "" })}>
              {box.error}
            </p>
          )}
          {under}
        </div>
      </div>
    </div>
  );
}
