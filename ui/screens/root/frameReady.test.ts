import { describe, expect, it } from "vitest";
import { frameReady, type FrameReadiness } from "./frameReady";

const base: FrameReadiness = {
  agentIds: ["ada"],
  activeAgentId: "ada",
  connected: false,
  connecting: false,
  notRunning: false,
  attempted: false,
  timedOut: false,
};

describe("frameReady", () => {
  it.each<[string, Partial<FrameReadiness>, boolean]>([
    ["the roster is not read yet", { agentIds: [], connected: true }, false],
    ["the open agent is not in the roster yet", { agentIds: ["bo"], connected: true }, false],
    ["the chat has not begun connecting", {}, false],
    ["the first connection is under way", { attempted: true, connecting: true }, false],
    ["the chat is connected", { connected: true }, true],
    ["the agent is not running (its panel is the real state)", { notRunning: true }, true],
    ["the first attempt failed (Disconnected is now true)", { attempted: true }, true],
    ["the daemon is too slow to wait for", { agentIds: [], timedOut: true }, true],
  ])("%s", (_name, patch, expected) => {
    expect(frameReady({ ...base, ...patch })).toBe(expected);
  });
});
