// The composer's words: placeholder, hint under the box, button labels.

import type { BusyMode } from "../store/types";

export function composerPlaceholder(agentName: string | null | undefined, groupName?: string | null): string {
  if (groupName != null) return `Message ${groupName}…  (@ to reach one agent)`;
  return `Message ${agentName || "Agent"}... (type / for commands)`;
}

export function composerHint(steering: boolean, busyMode: BusyMode | undefined | null, apple: boolean): string {
  if (!steering) return "Enter to send · Shift+Enter for new line · / for commands";
  if (busyMode === "interrupt") return "Enter: stop the current step and read it now · Esc stops";
  return `Enter: the agent reads this at its next step · ${apple ? "⌘Enter" : "Ctrl+Enter"}: stop the current step and read it now · Esc stops`;
}

export function sendLabel(groupName?: string | null): string {
  return groupName != null ? `Send to ${groupName}` : "Send";
}

export function stopLabel(groupName?: string | null): string {
  return groupName != null ? `Stop ${groupName}` : "Stop";
}

export function stopTooltip(group: boolean): string {
  return group ? "Stop the turns in flight in this group" : "Stop generating (sends /stop)";
}

export const GROUP_SEND_FAILED = "Could not send that message.";
