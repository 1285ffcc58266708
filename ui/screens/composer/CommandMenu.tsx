// The slash-command menu above the box.

import { COMMAND_MENU_FOOTER, filledCommand, type SlashCommand } from "../../core/composer/commands";
import { ChoiceList } from "./ChoiceList";
import type { CommandMenu as Menu } from "./useCommandMenu";
import type { ComposerBox } from "./useComposerBox";

/** The id of a row, for the box's active descendant. */
export const commandRowId = (listId: string, row: number) => `${listId}-row-${row}`;

export function CommandMenu({ id, menu, box }: { id: string; menu: Menu; box: ComposerBox }) {
  // A click fills the row in, whether or not it takes arguments; Enter sends.
  const fill = (row: SlashCommand) => {
    const filled = filledCommand(row);
    box.edit(filled, { start: filled.length, end: filled.length });
    box.focus();
  };
  return (
    <div className="tc-popover" data-command-menu>
      <ChoiceList
        id={id}
        label="Slash commands"
        rows={menu.rows}
        selected={menu.selected}
        rowId={(i) => commandRowId(id, i)}
        rowData={(row) => ["data-command-row", row.command]}
        onSelect={menu.select}
        onPick={fill}
      >
        {(row) => (
          <>
            <span className="tc-menu-command">
              {row.command}
              {row.args && <span className="tc-menu-args"> {row.args}</span>}
            </span>
            <span className="tc-menu-desc">{row.description}</span>
          </>
        )}
      </ChoiceList>
      <div className="tc-menu-footer" aria-hidden="true">
        {COMMAND_MENU_FOOTER}
      </div>
    </div>
  );
}
