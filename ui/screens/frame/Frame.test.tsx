import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../core/store";
import { useTaskbarAttention } from "./Frame";
import { signInBannerCopy } from "./MainPane";
import { agentRecord as agent, deskQuestion } from "./testAgents";

function Probe() {
  useTaskbarAttention();
  return null;
}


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
