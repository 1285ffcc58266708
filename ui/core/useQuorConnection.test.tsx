import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChatController } from "./connection/controller";
import { appChatStore } from "./connection/deps";
import { fakeApi, harness } from "./connection/fakes";
import { useChatStore } from "./store";
import { useQuorConnection } from "./useQuorConnection";

beforeEach(() => {
  vi.useFakeTimers();
  useChatStore.setState(useChatStore.getInitialState(), true);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("useQuorConnection", () => {
  it("exposes the active chat, the agents with overrides, and closes everything on unmount", async () => {
    const api = fakeApi({
      listAgents: async () => [
        { slug: "bo", status: "stopped" },
        { slug: "ana", status: "running" },
      ],
    });
    // The hook reads the page's own store, so the controller writes to it too.
    const h = harness(api, { store: appChatStore });
    const controller = new ChatController(h.deps);
    useChatStore.getState().setAgentOverride("bo", { name: "Bobby" });
    const { result, unmount } = renderHook(() => useQuorConnection({ controller }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.agents.map((a) => a.name)).toEqual(["Bobby", "Ana"]);
    expect(result.current.activeAgentId).toBe("bo");
    expect(result.current.gate).toEqual({ kind: "reconnecting", retryCount: 0 });

    act(() => result.current.handleSwitchAgent("ana"));
    await act(async () => {
      h.socket("ana").open();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.connected).toBe(true);
    expect(result.current.messages.map((m) => m.content)).toEqual(["Connected"]);

    await act(async () => {
      await result.current.handleSend("hello", "ana");
    });
    expect(result.current.thinking).toBe(true);
    expect(result.current.messages.at(-1)?.content).toBe("hello");

    unmount();
    expect(h.sockets.every((s) => s.closed)).toBe(true);
    // No poll and no watchdog outlive the screen.
    const polls = api.listAgents.mock.calls.length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(api.listAgents.mock.calls.length).toBe(polls);
    expect(useChatStore.getState().agentMessages.ana.map((m) => m.content)).toEqual(["Connected", "hello"]);
  });
});
