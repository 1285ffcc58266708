import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api";
import { useChatStore } from "../../core/store";
import { ConnectionContext, type ChatConnection } from "./connection";
import { useTaskbarAttention } from "./Frame";
import { signInBannerCopy } from "./MainPane";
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

describe("sign-in banner", () => {
  const base = { engine: "claude" as string | undefined, engineState: undefined, authMode: null as string | null, signedOut: false, message: null as string | null };
  it.each([
    ["a usable Claude agent", {}, null],
    ["gemini signed out", { engine: "gemini", engineState: { auth_state: "signed_out" } }, ["Connect your Google account to continue.", "Connect Gemini", "providers"]],
    ["codex not connected", { engine: "codex", engineState: { connected: false } }, ["Connect your ChatGPT account to continue.", "Connect ChatGPT", "providers"]],
    ["codex connected, whatever the controller says", { engine: "codex", engineState: { connected: true, auth_state: "ok" }, signedOut: true }, null],
    [
      "OpenRouter with a message",
      { signedOut: true, authMode: "openrouter", message: "no credits" },
      ["OpenRouter needs attention — check your key, credits, and model in Settings — no credits", "Open Settings", "providers"],
    ],
    ["an API key, message left out", { signedOut: true, authMode: "api_key", message: "401" }, ["Your Anthropic API key is missing or invalid — update it in Settings", "Open Settings", "providers"]],
    ["a Claude subscription", { signedOut: true, authMode: "subscription", message: "expired" }, ["Sign in to Claude to use your agents — expired", "Sign in to Claude", "claude"]],
  ])("%s", (_name, over, expected) => {
    const copy = signInBannerCopy({ ...base, ...over });
    expect(copy ? [copy.text, copy.button, copy.action] : null).toEqual(expected);
  });
});
