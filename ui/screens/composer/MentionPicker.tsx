// The "@" picker above a group's box.

import AgentAvatar from "../avatar/Avatar";
import { ChoiceList } from "./ChoiceList";
import type { MentionPicker as Picker } from "./useMentionPicker";

/** The id of a row, for the box's active descendant. */
export const mentionRowId = (listId: string, row: number) => `${listId}-mention-${row}`;

export function MentionPicker({ id, picker }: { id: string; picker: Picker }) {
  return (
    <div className="tc-popover" data-mention-picker>
      <ChoiceList
        id={id}
        label="Agents in this group"
        rows={picker.candidates}
        selected={picker.selected}
        rowId={(i) => mentionRowId(id, i)}
        rowClass=" tc-mention-row"
        rowData={(m) => ["data-mention-row", m.slug]}
        onSelect={picker.select}
        onPick={(m) => picker.pick(m.slug)}
      >
        {(m) => (
          <>
            <AgentAvatar agent={{ slug: m.slug, emoji: m.emoji, configLoaded: true }} size={22} />
            <span className="tc-mention-name">{m.name}</span>
            <span className="tc-menu-desc">@{m.slug}</span>
          </>
        )}
      </ChoiceList>
    </div>
  );
}
