import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api";
import { locallyWorkingAgents, useChatStore } from "../../core/store";
import { orderAgents } from "../../core/agentOrder";
import type { AgentRecord } from "../../core/store/types";
import {
  attentionWanted,
  canHideAgent,
  firstVisibleAgent,
  isAgentVisibleInSidebar,
  isUnread,
  reorderedIds,
  setAgentHidden,
  sidebarNotify,
  sidebarState,
} from "./agentList";

const agent = (id: string, hidden = false): AgentRecord => ({
  id,
  slug: id,
  name: id.toUpperCase(),
  emoji: "",
  configLoaded: true,
  status: "running",
  directory: `/tmp/${id}`,
  hidden,
  mainHumanOnTelegram: false,
});

const notify = (flags: Partial<{ hasPendingPermission: boolean; busy: boolean; completionSeq: number }>) => ({
  hasPendingPermission: false,
  busy: false,
  completionSeq: 0,
  ...flags,
});

describe("orderAgents", () => {
  it("lists ordered agents once, skips unknown ids, then the rest in daemon order", () => {
    const agents = [agent("a"), agent("b"), agent("c"), agent("d")];
    expect(orderAgents(agents, ["c", "gone", "a", "c"]).map((a) => a.id)).toEqual(["c", "a", "b", "d"]);
  });
});

describe("visibility", () => {
  it("keeps a hidden agent while it waits on the user or is active", () => {
    const hidden = agent("h", true);
    expect(isAgentVisibleInSidebar(hidden, "x", {})).toBe(false);
    expect(isAgentVisibleInSidebar(hidden, "h", {})).toBe(true);
    expect(isAgentVisibleInSidebar(hidden, "x", { h: notify({ hasPendingPermission: true }) })).toBe(true);
  });

  it("counts a desk chat that waits on a permission and any chat at work; main chats' questions are the daemon's to report", () => {
    const question = { event_type: "PermissionRequest", tool_use_id: "t1", tool_name: "Bash", input_summary: "", tool_input: {} };
    const streaming = { id: "r", role: "assistant", content: "Hel", timestamp: new Date(0), streaming: true } as const;
    const done = { ...streaming, streaming: false };
    const sources = {
      agentNotify: { b: notify({ completionSeq: 4 }) },
      agentPendingPermissions: { "h::desk-0123456789ab": { t1: question }, c: { t1: question } },
      agentThinking: { "b::desk-0123456789ab": true, c: true },
      agentMessages: { d: [streaming, done], "e::desk-0123456789ab": [done] },
    };
    const folded = sidebarNotify(sources, locallyWorkingAgents(sources));
    expect(isAgentVisibleInSidebar(agent("h", true), "x", folded)).toBe(true);
    expect(sidebarState("h", folded, {})).toBe("waiting");
    expect(sidebarState("b", folded, {})).toBe("working");
    expect(folded.b.completionSeq).toBe(4);
    expect(sidebarState("c", folded, {})).toBe("working");
    expect(folded.c.hasPendingPermission).toBe(false);
    expect(sidebarState("d", folded, {})).toBe("working");
    expect(sidebarState("e", folded, {})).toBe("idle");
    expect(attentionWanted(["a", "h"], "a", folded, {})).toBe(true);
    // Nothing at work and nothing waiting: the daemon's map itself.
    const quiet = { ...sources, agentPendingPermissions: {}, agentThinking: {}, agentMessages: { d: [done] } };
    expect(sidebarNotify(quiet, locallyWorkingAgents(quiet))).toBe(sources.agentNotify);
  });

  it("refuses to hide the last visible agent and finds the next visible one", () => {
    const agents = [agent("a"), agent("b", true), agent("c")];
    expect(canHideAgent("a", agents)).toBe(true);
    expect(canHideAgent("a", [agent("a"), agent("b", true)])).toBe(false);
    expect(firstVisibleAgent(agents, "a", {})?.id).toBe("c");
    expect(firstVisibleAgent(agents, "a", { b: notify({ hasPendingPermission: true }) })?.id).toBe("b");
    expect(firstVisibleAgent([agent("a")], "a", {})).toBeNull();
  });
});

describe("row state", () => {
  it.each([
    ["permission", { a: notify({ hasPendingPermission: true, busy: true }) }, {}, "waiting"],
    ["plan limit in a desk chat", { a: notify({ busy: true }) }, { "a::desk-0123456789ab": { r1: {} } }, "waiting"],
    ["an empty limit entry", { a: notify({ busy: true }) }, { a: {} }, "working"],
    ["busy", { a: notify({ busy: true }) }, {}, "working"],
    ["nothing", {}, {}, "idle"],
  ])("%s", (_name, n, limits, state) => {
    expect(sidebarState("a", n, limits as never)).toBe(state);
  });

  it("counts a completion as unread only past what was seen", () => {
    expect(isUnread("a", { a: notify({ completionSeq: 3 }) }, { a: 2 })).toBe(true);
    expect(isUnread("a", { a: notify({ completionSeq: 3 }) }, { a: 3 })).toBe(false);
    expect(isUnread("a", { a: notify({ completionSeq: 3 }) }, {})).toBe(false);
  });

  it("wants attention only for agents other than the active one", () => {
    const n = { a: notify({ hasPendingPermission: true }), b: notify({ completionSeq: 2 }) };
    expect(attentionWanted(["a", "b"], "a", n, { b: 2 })).toBe(false);
    expect(attentionWanted(["a", "b"], "a", n, { b: 1 })).toBe(true);
    expect(attentionWanted(["a", "b"], "b", n, {})).toBe(true);
  });
});

describe("reorderedIds", () => {
  it.each([
    ["before the target", "d", "b", false, ["a", "d", "b", "c"]],
    ["after the target", "a", "c", true, ["b", "c", "a", "d"]],
    ["unknown target appends", "a", null, false, ["b", "c", "d", "a"]],
    ["onto itself changes nothing", "b", "b", true, ["a", "b", "c", "d"]],
  ] as const)("%s", (_name, dragged, target, after, expected) => {
    expect(reorderedIds(["a", "b", "c", "d"], dragged, target, after)).toEqual(expected);
  });
});

describe("setAgentHidden", () => {
  beforeEach(() => {
    useChatStore.setState({ fetchedAgents: [agent("a"), agent("b"), agent("c", true)], agentOrder: ["a", "b", "c"], activeAgentId: "a", agentNotify: {} });
  });
  afterEach(() => vi.restoreAllMocks());

  it("hides in the store first, switches away from the active agent, then tells the daemon", async () => {
    const update = vi.spyOn(api, "updateAgentConfig").mockResolvedValue(undefined as never);
    const switchTo = vi.fn();
    await setAgentHidden("a", true, switchTo);
    expect(useChatStore.getState().fetchedAgents[0].hidden).toBe(true);
    expect(switchTo).toHaveBeenCalledWith(expect.objectContaining({ id: "b" }));
    expect(update).toHaveBeenCalledWith("a", { hidden: true });
  });

  it("restores the flag and rethrows when the daemon refuses", async () => {
    vi.spyOn(api, "updateAgentConfig").mockRejectedValue(new Error("409: busy"));
    await expect(setAgentHidden("b", true, () => {})).rejects.toThrow("409: busy");
    expect(useChatStore.getState().fetchedAgents[1].hidden).toBe(false);
  });

  it("does nothing for an unknown agent, an unchanged flag, or the last visible agent", async () => {
    const update = vi.spyOn(api, "updateAgentConfig").mockResolvedValue(undefined as never);
    await setAgentHidden("zz", true, () => {});
    await setAgentHidden("c", true, () => {});
    useChatStore.setState({ fetchedAgents: [agent("a"), agent("b", true)] });
    await setAgentHidden("a", true, () => {});
    expect(update).not.toHaveBeenCalled();
    expect(useChatStore.getState().fetchedAgents[0].hidden).toBe(false);
  });
});
