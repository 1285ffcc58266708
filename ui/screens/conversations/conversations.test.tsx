import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../core/api/base";
import { api } from "../../core/api/catalogue";
import type { ChatRow } from "../../core/api/types";
import { emptyLists, type ConversationLists } from "../../core/conversations/poll";
import { conversationsStore } from "../../core/conversations/useConversations";
import { useChatStore } from "../../core/store";
import { ConnectionContext, type ChatConnection } from "../frame/connection";
import { agentRecord } from "../frame/testAgents";
import { archiveFailure, deleteFailure, renameFailure } from "./chatActions";
import { ConversationsColumn } from "./ConversationsColumn";

const ana = { ...agentRecord("ana"), name: "Ana" };
const deleteChat = vi.fn(async () => {});
const conn = { activeAgent: ana, agents: [ana], deleteChat } as unknown as ChatConnection;

const main: ChatRow = { id: "c-main", session_slug: "main", live: true, home: true, title: "Main" };
const desk = (n: number, extra: Partial<ChatRow> = {}): ChatRow => ({
  id: `c${n}`,
  session_slug: `desk-${String(n).padStart(12, "0")}`,
  live: true,
  title: `Chat ${n}`,
  last_message_at: "2024-05-01T10:00:00Z",
  ...extra,
});

function lists(patch: Partial<ConversationLists>) {
  act(() => conversationsStore.setState({ ...emptyLists("ana"), loading: false, sessions: [], chats: [], routines: [], turnedAway: [], ...patch }, true));
}

function show(variant: "side" | "overlay" = "side", onClose?: () => void) {
  return render(
    <ConnectionContext.Provider value={conn}>
      <ConversationsColumn variant={variant} onClose={onClose} />
    </ConnectionContext.Provider>,
  );
}

beforeEach(() => {
  useChatStore.setState({ activeAgentId: "ana", activeChatByAgent: {}, activeRoomId: null, activeSessionSlug: null, activeArchivedChat: null, sessionGroupFolded: {}, agentMessages: {} });
  deleteChat.mockClear();
  vi.spyOn(api, "markSessionViewed").mockResolvedValue({});
});
afterEach(() => vi.restoreAllMocks());

describe("the conversations column", () => {
  it("pins the main chat, and shows ten chats until asked for the eleventh", () => {
    lists({ chats: [desk(1), main, ...Array.from({ length: 10 }, (_, i) => desk(i + 2))] });
    show();
    const ids = () => [...document.querySelectorAll("[data-chat-row]")].map((r) => r.getAttribute("data-chat-row"));
    expect(ids()).toHaveLength(11);
    expect(ids()[0]).toBe("c-main");
    expect(screen.getByTitle("Your main thread with Ana.").textContent).toContain("Main session");
    fireEvent.click(screen.getByText("Show 1 more"));
    expect(ids()).toHaveLength(12);
    fireEvent.click(screen.getByText("Show less"));
    expect(ids()).toHaveLength(11);
  });

  it("says what it knows when the lists are empty, loading or failing", () => {
    act(() => conversationsStore.setState(emptyLists("ana"), true));
    const { unmount } = show();
    expect(screen.getByText("Loading…")).toBeTruthy();
    unmount();
    lists({ errors: { sessions: "daemon away", chats: null, routines: null, turnedAway: null }, sessions: null });
    show();
    expect(screen.getByText("Couldn't load conversations: daemon away")).toBeTruthy();
  });

  it("opens live chats in the chat, others read-only, and a room it knows as a room", () => {
    useChatStore.getState().syncRooms([{ id: "r1", kind: "agents", status: "open", participants: [] }]);
    lists({
      chats: [main, desk(1), desk(2, { live: false, archived: false, title: "Old one", conversation_id: "conv-2" })],
      sessions: [{ slug: "room-r1", chat_type: "agent_room", display_name: "Plan" }, { slug: "telegram-9", chat_type: "telegram_dm", display_name: "Bob" }],
    });
    const close = vi.fn();
    show("overlay", close);
    fireEvent.click(within(document.querySelector('[data-chat-row="c1"]') as HTMLElement).getByText("Chat 1"));
    expect(useChatStore.getState().activeChatByAgent.ana).toBe("ana::desk-000000000001");
    fireEvent.click(screen.getByText("Old one"));
    expect(useChatStore.getState().activeArchivedChat).toEqual({ agentId: "ana", instanceId: "c2", conversationId: "conv-2", title: "Old one" });
    fireEvent.click(screen.getByText("Bob"));
    expect([useChatStore.getState().activeSessionSlug, useChatStore.getState().activeArchivedChat]).toEqual(["telegram-9", null]);
    fireEvent.click(screen.getByText("Rooms"));
    fireEvent.click(screen.getByText("Plan"));
    expect([useChatStore.getState().activeRoomId, useChatStore.getState().roomTabs]).toEqual(["r1", ["r1"]]);
    expect(close).toHaveBeenCalledTimes(4);
  });

  it("archiving the selected live chat moves to a new desk chat; unarchiving leaves the selection", async () => {
    const archive = vi.spyOn(api, "archiveChat").mockResolvedValue({});
    useChatStore.getState().setActiveChat("ana", "ana::desk-000000000001");
    lists({ chats: [main, desk(1), desk(2, { live: false, archived: true })] });
    show();
    fireEvent.click(within(document.querySelector('[data-chat-row="c1"]') as HTMLElement).getByLabelText("Chat options"));
    await act(async () => fireEvent.click(screen.getByText("Archive")));
    expect(archive.mock.calls[0]).toEqual(["ana", "c1", true]);
    const moved = useChatStore.getState().activeChatByAgent.ana;
    expect(moved).toMatch(/^ana::desk-[0-9a-f]{12}$/);
    expect(moved).not.toBe("ana::desk-000000000001");
    fireEvent.click(screen.getByText("Show 1 archived chat"));
    fireEvent.click(within(document.querySelector('[data-chat-row="c2"]') as HTMLElement).getByLabelText("Chat options"));
    await act(async () => fireEvent.click(screen.getByText("Unarchive")));
    expect(archive.mock.calls[1]).toEqual(["ana", "c2", false]);
    expect(useChatStore.getState().activeChatByAgent.ana).toBe(moved);
  });

  it("renames in place with Enter, cancels with Escape, and says why the daemon refused", async () => {
    const rename = vi.spyOn(api, "renameChat").mockRejectedValueOnce(new ApiError(422, JSON.stringify({ detail: "bad" }))).mockResolvedValue({});
    lists({ chats: [main, desk(1)] });
    show();
    const row = () => document.querySelector('[data-chat-row="c1"]') as HTMLElement;
    fireEvent.click(within(row()).getByLabelText("Chat options"));
    fireEvent.click(screen.getByText("Rename"));
    fireEvent.change(screen.getByLabelText("Chat name"), { target: { value: "Trip plans" } });
    await act(async () => fireEvent.keyDown(screen.getByLabelText("Chat name"), { key: "Enter" }));
    expect(within(row()).getByRole("alert").textContent).toBe("That name can't be used");
    fireEvent.click(within(row()).getByLabelText("Chat options"));
    fireEvent.click(screen.getByText("Rename"));
    await act(async () => fireEvent.keyDown(screen.getByLabelText("Chat name"), { key: "Escape" }));
    expect(rename).toHaveBeenCalledTimes(1);
    fireEvent.click(within(row()).getByLabelText("Chat options"));
    fireEvent.click(screen.getByText("Rename"));
    await act(async () => fireEvent.blur(screen.getByLabelText("Chat name")));
    expect(rename).toHaveBeenCalledTimes(1);
  });

  it("deletes after its question, and offers neither archive nor delete for the live main chat", async () => {
    lists({ chats: [main, desk(1)] });
    show();
    fireEvent.click(within(document.querySelector('[data-chat-row="c-main"]') as HTMLElement).getByLabelText("Chat options"));
    expect(screen.queryByText("Archive")).toBeNull();
    expect(screen.queryByText("Delete")).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(within(document.querySelector('[data-chat-row="c1"]') as HTMLElement).getByLabelText("Chat options"));
    fireEvent.click(screen.getByText("Delete"));
    expect(screen.getByText("Delete “Chat 1”? This erases the whole conversation for good. Ana keeps anything it saved to its memory files.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Delete")));
    expect(deleteChat).toHaveBeenCalledWith("ana", expect.objectContaining({ id: "c1" }));
  });

  it("does not redraw when a poll brings the same lists again", () => {
    const chats = [main, desk(1)];
    lists({ chats });
    let commits = 0;
    render(
      <ConnectionContext.Provider value={conn}>
        <Profiler id="column" onRender={() => commits++}>
          <ConversationsColumn variant="side" />
        </Profiler>
      </ConnectionContext.Provider>,
    );
    const before = commits;
    act(() => conversationsStore.setState({ errors: conversationsStore.getState().errors }));
    expect(commits).toBe(before);
  });

  it("shows a routine's tag and dims what will not run", () => {
    lists({ routines: [{ name: "remind", source: "agent", kind: "once", status: "done", at: "2024-05-01T08:00:00Z", timezone: "UTC", recent: ["reported"], origin_label: "Telegram" }, { name: "news", schedule: "0 9 * * *", enabled: false, recent: [] }] });
    useChatStore.getState().setSessionGroupFolded("scheduled", false);
    show();
    const remind = document.querySelector('[data-routine-row="schedule:remind"]') as HTMLElement;
    expect(within(remind).getByText("done")).toBeTruthy();
    expect(within(remind).getByLabelText("Last run: reported back")).toBeTruthy();
    expect(remind.textContent).toContain("Set by your agent in Telegram · once,");
    expect(document.querySelector('[data-routine-row="news"]')?.className).toContain("is-dimmed");
  });
});

describe("turned-away senders", () => {
  const entries = [
    { key: "w1", channel: "whatsapp", kind: "person", name: "Eve", preview: "hi there", last_seen: Date.now() / 1000 - 120, can_allow: true },
    { key: "t1", channel: "telegram", kind: "group", subject: "Club", last_sender: "Max", can_allow: false },
  ];

  it("allows and dismisses; a refusal brings the entry back with the daemon's words", async () => {
    const decide = vi
      .spyOn(api, "decideTurnedAway")
      .mockResolvedValueOnce({ live: false })
      .mockRejectedValueOnce(new ApiError(404, JSON.stringify({ detail: "that sender is no longer in the turned-away list" })));
    lists({ turnedAway: entries });
    show();
    expect(screen.getByText("Turned away · 2")).toBeTruthy();
    expect(screen.getByText("WhatsApp · “hi there”")).toBeTruthy();
    expect(screen.getByText("Telegram · Last message from Max")).toBeTruthy();
    expect(screen.getByText("Add them under Settings → Channels → Telegram.")).toBeTruthy();
    expect(within(document.querySelector('[data-turned-away-entry="t1"]') as HTMLElement).queryByText("Allow")).toBeNull();
    await act(async () => fireEvent.click(screen.getByText("Allow")));
    expect(decide.mock.calls[0]).toEqual(["ana", "w1", "allow"]);
    expect(document.querySelector('[data-turned-away-entry="w1"]')).toBeNull();
    expect(screen.getByText("Allowed — takes effect when Ana starts.")).toBeTruthy();
    await act(async () => fireEvent.click(within(document.querySelector('[data-turned-away-entry="t1"]') as HTMLElement).getByText("Dismiss")));
    expect(within(document.querySelector('[data-turned-away-entry="t1"]') as HTMLElement).getByRole("alert").textContent).toBe("that sender is no longer in the turned-away list");
  });
});

describe("turned-away decisions per agent", () => {
  const eve = (lastSeen: number) => ({ key: "w1", channel: "whatsapp", kind: "person", name: "Eve", last_seen: lastSeen, can_allow: true });
  const bo = { ...agentRecord("bo"), name: "Bo" };
  const column = (agent: typeof ana) => (
    <ConnectionContext.Provider value={{ ...conn, activeAgent: agent, agents: [ana, bo] } as unknown as ChatConnection}>
      <ConversationsColumn variant="side" />
    </ConnectionContext.Provider>
  );
  const entry = () => document.querySelector('[data-turned-away-entry="w1"]');

  it("keeps one agent's decisions and notes from the next agent's list", async () => {
    vi.spyOn(api, "decideTurnedAway").mockResolvedValue({ live: false });
    lists({ turnedAway: [eve(100)] });
    const view = render(column(ana));
    await act(async () => fireEvent.click(screen.getByText("Allow")));
    expect(entry()).toBeNull();
    expect(screen.getByText("Allowed — takes effect when Ana starts.")).toBeTruthy();
    // The same sender was turned away by Bo too.
    view.rerender(column(bo));
    lists({ turnedAway: [eve(100)] });
    expect(entry()).not.toBeNull();
    expect(screen.queryByText(/takes effect when/)).toBeNull();
  });

  it("shows a dismissed sender again once they are turned away again", async () => {
    vi.spyOn(api, "decideTurnedAway").mockResolvedValue({});
    lists({ turnedAway: [eve(100)] });
    render(column(ana));
    await act(async () => fireEvent.click(screen.getByText("Dismiss")));
    expect(entry()).toBeNull();
    lists({ turnedAway: [] });
    lists({ turnedAway: [eve(200)] });
    expect(entry()).not.toBeNull();
  });
});

describe("chat operation failures", () => {
  const err = (status: number, detail: string) => new ApiError(status, JSON.stringify({ detail }));
  it.each([
    [renameFailure, err(422, "x"), "That name can't be used"],
    [renameFailure, err(409, "x"), "Start Ana once, then rename"],
    [renameFailure, err(500, "disk full"), "disk full"],
    [archiveFailure, err(409, "start the agent first"), "Start Ana once, then archive"],
    [archiveFailure, err(409, "a turn is running in this chat"), "Ana is still answering in this chat. Stop it first."],
    [archiveFailure, new Error("offline"), "offline"],
    [deleteFailure, err(409, "busy"), "Ana is still answering in this chat. Stop it first."],
    [deleteFailure, err(400, "x"), "Start Ana to delete chats."],
    [deleteFailure, err(404, "no such chat"), "no such chat"],
  ])("%#: %s", (fn, error, text) => {
    expect(fn(error, "Ana")).toBe(text);
  });
});
