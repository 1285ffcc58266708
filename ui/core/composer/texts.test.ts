import { describe, expect, it } from "vitest";
import { agentComposerTexts, composerHint, groupComposerTexts } from "./texts";

describe("the composer's words", () => {
  it("name the agent (or just 'Agent') and the group", () => {
    expect(agentComposerTexts("Ana")).toEqual({
      placeholder: "Message Ana... (type / for commands)",
      label: "Message Ana",
      send: "Send",
      stop: "Stop",
      stopTooltip: "Stop generating (sends /stop)",
    });
    expect(agentComposerTexts("").placeholder).toBe("Message Agent... (type / for commands)");
    expect(groupComposerTexts("Standup")).toEqual({
      placeholder: "Message Standup…  (@ to reach one agent)",
      label: "Message Standup",
      send: "Send to Standup",
      stop: "Stop Standup",
      stopTooltip: "Stop the turns in flight in this group",
    });
  });

  it.each([
    [false, "steer", false, "Enter to send · Shift+Enter for new line · / for commands"],
    [true, "interrupt", false, "Enter: stop the current step and read it now · Esc stops"],
    [true, "steer", false, "Enter: the agent reads this at its next step · Ctrl+Enter: stop the current step and read it now · Esc stops"],
    [true, undefined, true, "Enter: the agent reads this at its next step · ⌘Enter: stop the current step and read it now · Esc stops"],
  ] as const)("hint while steering=%s with busy mode %s (Apple %s)", (steering, mode, apple, hint) => {
    expect(composerHint(steering, mode, apple)).toBe(hint);
  });
});
