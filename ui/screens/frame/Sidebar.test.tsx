import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api/catalogue";
import { useChatStore } from "../../core/store";
import { ConnectionContext, type ChatConnection } from "./connection";
import { Sidebar } from "./Sidebar";
import { agentRecord as agent, deskQuestion } from "./testAgents";

const switchAgent = vi.fn();
const conn = { handleSwitchAgent: switchAgent } as unknown as ChatConnection;

const mount = () =>
  render(
    <ConnectionContext.Provider value={conn}>
      <Sidebar wide onNewAgent={() => {}} />
    </ConnectionContext.Provider>,
  );
const rows = () => [...document.querySelectorAll("[data-agent-row]")].map((r) => r.getAttribute("data-agent-row"));

let reorder: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  switchAgent.mockClear();
  vi.spyOn(api, "listGroups").mockResolvedValue([]);
  reorder = vi.spyOn(api, "reorderAgents").mockResolvedValue({});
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

describe("sidebar rows", () => {
  it("shows a hidden agent while one of its desk chats waits on the user, with its state, dot and name", async () => {
    mount();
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

  it("names agents by the user's local name, and by the listed one when a leftover override is blank", async () => {
    useChatStore.setState({ agentOverrides: { ada: { name: "Adele" }, cy: { name: "   ", emoji: "" } } });
    mount();
    await act(async () => {});
    expect(screen.getByRole("button", { name: /^Adele:/ })).toBeTruthy();
    expect(screen.getByRole("button", { name: "cy: Working, new messages" })).toBeTruthy();
  });
});

describe("reordering the sidebar by drag", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    // Rows 40 pixels high, one under the other, in the order they are listed.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const top = Math.max([...document.querySelectorAll("[data-agent-row]")].indexOf(this), 0) * 40;
      return { top, bottom: top + 40, left: 0, right: 200, width: 200, height: 40, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
  });
  afterEach(() => vi.useRealTimers());

  /** Presses cy's avatar (second row, y 40–80), moves through the points and lets go; then the click that follows. */
  const dragCy = (...path: [number, number][]) => {
    const avatar = document.querySelector('[data-agent-row="cy"] .agent-row-avatar')!;
    fireEvent.pointerDown(avatar, { button: 0, pointerId: 1, clientX: 20, clientY: 60 });
    for (const [x, y] of path) fireEvent.pointerMove(window, { pointerId: 1, clientX: x, clientY: y });
    const [x, y] = path.at(-1) ?? [20, 60];
    fireEvent.pointerUp(window, { pointerId: 1, clientX: x, clientY: y });
    fireEvent.click(screen.getByRole("button", { name: /^cy:/ }));
  };

  it("treats a press that moves less than 5 pixels as a click", () => {
    mount();
    dragCy([22, 58], [20, 56]);
    expect(switchAgent).toHaveBeenCalledWith("cy");
    expect(rows()).toEqual(["ada", "cy"]);
    act(() => vi.advanceTimersByTime(1000));
    expect(reorder).not.toHaveBeenCalled();
  });

  it("moves the agent after 5 pixels, keeps hidden agents in the order, selects nothing, and saves 350 ms later", () => {
    mount();
    dragCy([20, 55], [20, 5]);
    expect(switchAgent).not.toHaveBeenCalled();
    expect(rows()).toEqual(["cy", "ada"]);
    expect(useChatStore.getState().agentOrder).toEqual(["cy", "ada", "bo"]);
    act(() => vi.advanceTimersByTime(349));
    expect(reorder).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(reorder.mock.calls).toEqual([[["cy", "ada", "bo"]]]);
  });

  it("sends a pending order at once when the sidebar goes away, and nothing for a drop on the agent itself", () => {
    const { unmount } = mount();
    dragCy([20, 50], [20, 75]);
    expect(useChatStore.getState().agentOrder).toEqual([]);
    dragCy([20, 50], [20, 30]);
    expect(reorder).not.toHaveBeenCalled();
    unmount();
    expect(reorder.mock.calls).toEqual([[["ada", "cy", "bo"]]]);
  });
});
