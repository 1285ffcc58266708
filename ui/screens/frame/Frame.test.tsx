import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../core/store";
import { useTaskbarAttention } from "./Frame";

function Probe() {
  useTaskbarAttention();
  return null;
}

const agent = (id: string) => ({
  id,
  slug: id,
  name: id,
  emoji: "",
  configLoaded: true,
  status: "running",
  directory: "",
  hidden: false,
  mainHumanOnTelegram: false,
});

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

  it("ignores the agent in view", () => {
    render(<Probe />);
    act(() => {
      useChatStore.setState({ agentNotify: { ada: { hasPendingPermission: true, busy: false, completionSeq: 0 } } });
    });
    expect(invoke).not.toHaveBeenCalled();
  });
});
