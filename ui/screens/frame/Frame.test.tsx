import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api";
import { useChatStore } from "../../core/store";
import { ConnectionContext, type ChatConnection } from "./connection";
import { useTaskbarAttention } from "./Frame";
import { Sidebar } from "./Sidebar";

function Probe() {
  useTaskbarAttention();
  return null;
}

const agent = (id: string, hidden = false) => ({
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

const deskQuestion = {
  "bo::desk-0123456789ab": {
    t1: { event_type: "PermissionRequest", tool_use_id: "t1", tool_name: "Bash", input_summary: "", tool_input: {} },
  },
};

describe("taskbar attention", () => {
  const invoke = vi.fn(async () => null);
  beforeEach(() => {
    invoke.mockClear();
    window.__TAMSEL__ = { invoke };
    useChatStore.setState({
      fetchedAgents: [agent("ada"), agent("bo")],
      activeAgentId: "ada",
      agentNotify: {},
      agentSeenCompletion: {},
    });
  });
  afterEach(() => {
    delete window.__TAMSEL__;
  });

  const notify = (bo: { hasPendingPermission?: boolean; completionSeq?: number }) =>
    act(() => {
      useChatStore.setState({
        agentNotify: { bo: { hasPendingPermission: false, busy: false, completionSeq: 0, ...bo } },
      });
    });

  it("is sent on each change only", () => {
    render(<Probe />);
    expect(invoke).not.toHaveBeenCalled();
    act(() => useChatStore.setState({ agentSeenCompletion: { bo: 0 } }));
    notify({ hasPendingPermission: true });
    notify({ hasPendingPermission: true, completionSeq: 1 });
    expect(invoke.mock.calls).toEqual([["set_taskbar_attention", { on: true }]]);
    notify({});
    expect(invoke.mock.calls).toEqual([
      ["set_taskbar_attention", { on: true }],
      ["set_taskbar_attention", { on: false }],
    ]);
  });

  it("counts a permission question in another agent's desk chat", () => {
    render(<Probe />);
    act(() => useChatStore.setState({ agentPendingPermissions: deskQuestion }));
    expect(invoke.mock.calls).toEqual([["set_taskbar_attention", { on: true }]]);
    act(() => useChatStore.setState({ agentPendingPermissions: {} }));
    expect(invoke.mock.calls).toEqual([
      ["set_taskbar_attention", { on: true }],
      ["set_taskbar_attention", { on: false }],
    ]);
  });

  it("ignores the agent in view", () => {
    render(<Probe />);
    act(() => {
      useChatStore.setState({ agentNotify: { ada: { hasPendingPermission: true, busy: false, completionSeq: 0 } } });
    });
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe("sidebar rows", () => {
  const conn = { handleSwitchAgent: vi.fn() } as unknown as ChatConnection;
  beforeEach(() => {
    vi.spyOn(api, "listGroups").mockResolvedValue([]);
    useChatStore.setState({
      fetchedAgents: [agent("ada"), agent("bo", true), agent("cy")],
      agentOrder: [],
      agentOverrides: {},
      activeAgentId: "ada",
      agentNotify: { cy: { hasPendingPermission: false, busy: true, completionSeq: 2 } },
      agentSeenCompletion: { cy: 1 },
      agentPendingPermissions: {},
      agentPendingLimitFallbacks: {},
      agentThinking: {},
      groups: [],
    });
  });
  afterEach(() => vi.restoreAllMocks());

  const rows = () => [...document.querySelectorAll("[data-agent-row]")].map((r) => r.getAttribute("data-agent-row"));

  it("shows a hidden agent while one of its desk chats waits on the user, with its state, dot and name", async () => {
    render(
      <ConnectionContext.Provider value={conn}>
        <Sidebar wide onNewAgent={() => {}} />
      </ConnectionContext.Provider>,
    );
    await act(async () => {});
    expect(rows()).toEqual(["ada", "cy"]);
    expect(screen.getByRole("button", { name: "cy: Working, new messages" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "Unread messages" })).toBeTruthy();

    act(() => useChatStore.setState({ agentPendingPermissions: deskQuestion }));
    expect(rows()).toEqual(["ada", "bo", "cy"]);
    const bo = document.querySelector('[data-agent-row="bo"]')!;
    expect(bo.getAttribute("data-state")).toBe("waiting");
    expect(screen.getByRole("button", { name: "bo: Waiting on you" }).getAttribute("title")).toBe("bo (needs approval)");
    expect(screen.getByRole("img", { name: "Permission request pending" })).toBeTruthy();
    expect(document.querySelector('[data-agent-row="ada"]')!.getAttribute("data-lit")).toBe("true");
  });
});
