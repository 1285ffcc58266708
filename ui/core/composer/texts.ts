// The composer's words: placeholder, accessible name, button labels, and the
// hint under the box.

import type { BusyMode } from "../store/types";

export interface ComposerTexts {
  placeholder: string;
  /** The box's accessible name. */
  label: string;
  send: string;
  stop: string;
  stopTooltip: string;
}

export function agentComposerTexts(agentName: string | null | undefined): ComposerTexts {
  const name = agentName || "Agent";
  return {
    placeholder: `Message ${name}... (type / for commands)`,
    label: `Message ${name}`,
    send: "Send",
    stop: "Stop",
    stopTooltip: "Stop generating (sends /stop)",
  };
}

export function groupComposerTexts(groupName: string): ComposerTexts {
  return {
    placeholder: `Message ${groupName}…  (@ to reach one agent)`,
    label: `Message ${groupName}`,
    send: `Send to ${groupName}`,
    stop: `Stop ${groupName}`,
    stopTooltip: "Stop the turns in flight in this group",
  };
}

export function composerHint(steering: boolean, busyMode: BusyMode | undefined | null, apple: boolean): string {
  if (!steering) return "Enter to send · Shift+Enter for new line · / for commands";
  if (busyMode === "interrupt") return "Enter: stop the current step and read it now · Esc stops";
  return `Enter: the agent reads this at its next step · ${apple ? "⌘Enter" : "Ctrl+Enter"}: stop the current step and read it now · Esc stops`;
}
