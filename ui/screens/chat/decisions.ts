// Words of the cards that ask the user to decide: what a permission request
// is about, and what allowing it lets the agent do.

import type { PermissionRequest } from "../../core/store/types";
import { prettifyToolName } from "../render/timeline";

export const CHANGING_TOOLS = new Set(["Bash", "Write", "Edit", "MultiEdit", "NotebookEdit"]);

const VERBS: Record<string, string> = {
  Bash: "run this command",
  Write: "write this file",
  Edit: "edit this file",
  MultiEdit: "edit this file",
  NotebookEdit: "edit this notebook",
  Read: "read this file",
  WebFetch: "open this web page",
  WebSearch: "search the web",
};

const SUMMARY_MEMBERS = ["command", "file_path", "path", "url", "pattern"] as const;

/** The one line that says what the tool would act on. */
export function permissionSummary(request: Pick<PermissionRequest, "input_summary" | "tool_input">): string {
  const summary = typeof request.input_summary === "string" ? request.input_summary.trim() : "";
  if (summary !== "") return summary;
  const input = request.tool_input ?? {};
  for (const member of SUMMARY_MEMBERS) {
    const v = input[member];
    if (typeof v === "string" && v.trim() !== "") return v;
  }
  return "";
}

export function allowOnceLine(agentName: string | undefined, toolName: string): string {
  const verb = VERBS[toolName] ?? `use ${prettifyToolName(toolName)}`;
  return `Allowing lets ${agentName || "the agent"} ${verb} once.`;
}

export function allowSessionLine(toolName: string): string {
  return `Allow in this chat until restart: ${prettifyToolName(toolName)} runs here without asking until the agent restarts. Other chats still ask.`;
}
