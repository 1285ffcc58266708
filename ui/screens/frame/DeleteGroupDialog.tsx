// The question before a group is deleted, with the deletion itself.

import { useState } from "react";
import { deleteGroup } from "../../core/groups";
import type { AgentGroup } from "../../core/store/types";
import { ConfirmDialog } from "../common/ConfirmDialog";

export function DeleteGroupDialog({ group, onClose }: { group: AgentGroup; onClose: () => void }) {
  const [state, setState] = useState<{ busy: boolean; error: string | null }>({ busy: false, error: null });

  const confirm = async () => {
    setState({ busy: true, error: null });
    try {
      await deleteGroup(group);
      onClose();
    } catch {
      setState({ busy: false, error: "Could not delete that group." });
    }
  };

  return (
    <ConfirmDialog
      title={`Delete ${group.name}?`}
      body="This closes the group's room and everything said in it stops being a place you can go back to. The agents themselves are untouched — they keep their own chats and their own memory. There is no undo."
      confirmLabel="Delete group"
      danger
      busy={state.busy}
      error={state.error}
      onConfirm={() => void confirm()}
      onCancel={onClose}
    />
  );
}
