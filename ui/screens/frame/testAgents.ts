// Agent records and a waiting question for the frame's tests.

import type { AgentRecord } from "../../core/store/types";

export const agentRecord = (id: string, hidden = false): AgentRecord => ({
  id,
  slug: id,
  name: id,
  emoji: "",
  configLoaded: true,
  status: "running",
  directory: "",
  hidden,
  mainHumanOnTelegram: false,
});

/** A permission question open in one of bo's desk chats. */
export const deskQuestion = {
  "bo::desk-0123456789ab": {
    t1: { event_type: "PermissionRequest", tool_use_id: "t1", tool_name: "Bash", input_summary: "", tool_input: {} },
  },
};
