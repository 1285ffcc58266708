// The box under a group's room: text only, "@" mentions with a picker, and a
// line that says which agents the message will wake.

import { groupReach, reachLine, type AgentLike } from "../../core/composer/mentions";
import { groupComposerTexts } from "../../core/composer/texts";
import { ComposerBoxView } from "./ComposerBoxView";
import { useCommandMenu } from "./useCommandMenu";
import { useComposerBox } from "./useComposerBox";
import { useGroupSend } from "./useGroupSend";
import { useMentionPicker } from "./useMentionPicker";

export interface ComposerGroup {
  roomId: string;
  groupName: string;
  /** Room addresses, "agent:<slug>", "human:<name>", … */
  participants: readonly string[];
  agentsBySlug: Record<string, AgentLike | undefined>;
  /** Posts the text to the group's room. */
  send: (text: string) => unknown;
}

export interface GroupComposerProps {
  group: ComposerGroup;
  /** Stops the turns in flight in the group. */
  onStop: () => unknown;
  /** Turns are in flight. */
  generating?: boolean;
}

export function GroupComposer({ group, onStop, generating = false }: GroupComposerProps) {
  const box = useComposerBox({ draftKey: "", focusKey: group.roomId });
  const picker = useMentionPicker(box, group);
  const sending = useGroupSend(box, { send: group.send, onStop, generating });
  const menu = useCommandMenu(box.text, true, group.roomId);
  const reach = groupReach(box.text, picker.members, picker.known);

  return (
    <ComposerBoxView
      kind="group"
      box={box}
      menu={menu}
      sending={sending}
      generating={generating}
      picker={picker}
      texts={groupComposerTexts(group.groupName)}
      under={
        <p className="tc-reach" data-group-reach aria-live="polite">
          {reachLine(reach, group.groupName)}
        </p>
      }
    />
  );
}
