import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api/catalogue";
import { emptyLists, type ConversationLists } from "../../core/conversations/poll";
import { conversationsStore } from "../../core/conversations/useConversations";
import type { Routine } from "../../core/conversations/lists";
import { useChatStore } from "../../core/store";
import { agentRecord } from "../frame/testAgents";
import { ReadOnlyPane } from "./ReadOnlyPane";

const ana = { ...agentRecord("ana"), name: "Ana" };
const msg = (seq: number, role: string, content: string) => ({ message_id: `m${seq}`, seq, role, content, created_at: "2024-05-01T10:00:00Z" });

function lists(patch: Partial<ConversationLists>) {
  act(() => conversationsStore.setState({ ...emptyLists("ana"), loading: false, sessions: [], chats: [], routines: [], turnedAway: [], ...patch }, true));
}

beforeEach(() => {
  vi.spyOn(api, "markSessionViewed").mockResolvedValue({});
  vi.spyOn(api, "listSessionInstances").mockResolvedValue([]);
  useChatStore.setState({ activeSessionSlug: null, activeArchivedChat: null });
});
afterEach(() => vi.restoreAllMocks());

describe("read-only transcripts", () => {
  it("shows a watched session's people by their sender tags, and offers older pages only after a full one", async () => {
    const history = vi.spyOn(api, "getHistory").mockResolvedValue([
      ...Array.from({ length: 98 }, (_, i) => msg(i + 3, "assistant", `reply ${i}`)),
      msg(1, "user", '[Group messages since your last turn] <from name="Ann"/> lunch? <from username="bo"/> yes'),
      msg(2, "tool", "ignored"),
    ]);
    lists({ sessions: [{ slug: "telegram-7", chat_type: "telegram_group", display_name: "Family", conversation_id: "conv-7" }] });
    render(<ReadOnlyPane agent={ana} sessionSlug="telegram-7" archived={null} agentRunning />);
    await screen.findByText("lunch?");
    expect(history.mock.calls[0]).toEqual(["ana", "conv-7", { latest: true, limit: 100, includeTools: true }]);
    expect(screen.getByText("Ann")).toBeTruthy();
    expect(screen.getByText("@bo")).toBeTruthy();
    expect(screen.getByText("Watching")).toBeTruthy();
    expect(screen.getByText("Read-only")).toBeTruthy();
    expect(document.querySelector("[data-load-earlier]")).toBeTruthy();
    expect(screen.queryByText("ignored")).toBeNull();
    // A hundred rendered messages take a while in jsdom on a busy machine.
  }, 20_000);

  it("shows an archived chat under its heading with the user as You, and polls nothing", async () => {
    const history = vi.spyOn(api, "getHistory").mockResolvedValue([msg(1, "user", "remember the milk"), msg(2, "assistant", "Noted.")]);
    lists({ chats: [{ id: "c9", session_slug: "desk-000000000009", title: "Errands", archived: true, live: false }] });
    render(<ReadOnlyPane agent={ana} sessionSlug={null} archived={{ agentId: "ana", instanceId: "c9", conversationId: "conv-9", title: "old title" }} agentRunning />);
    await screen.findByText("remember the milk");
    expect(screen.getByText("Desktop · Errands")).toBeTruthy();
    expect(screen.getByText("You")).toBeTruthy();
    expect(document.querySelector("[data-load-earlier]")).toBeNull();
    expect(api.markSessionViewed).not.toHaveBeenCalled();
    expect(history).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ loading: true, sessions: null }, "Loading conversation…"],
    [{ sessions: null, errors: { sessions: "daemon away", chats: null, routines: null, turnedAway: null } }, "Couldn't load this conversation: daemon away"],
    [{}, "This conversation is no longer listed."],
  ])("says why there is nothing to show (%#)", (patch, text) => {
    lists(patch);
    render(<ReadOnlyPane agent={ana} sessionSlug="gone-1" archived={null} agentRunning />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("the routine report", () => {
  const news: Routine = { name: "news", source: "user", schedule: "0 9 * * *", timezone: "UTC", enabled: true, held: false, recent: ["reported", "failed"], description: "Morning news", next_run: "2030-01-01T09:00:00Z" };
  const runs = [
    { started_at: "2024-05-01T09:00:00Z", outcome: "reported", duration_s: 65, summary: "Three stories", conversation_id: "conv-r1" },
    { started_at: "2024-05-02T09:00:00Z", outcome: "failed", duration_s: 3, error: null, conversation_id: null },
  ];

  it("lists the runs with the newest chosen, runs now, and opens a run's transcript", async () => {
    const getRoutine = vi.spyOn(api, "getRoutine").mockResolvedValue({ ...news, runs });
    const trigger = vi.spyOn(api, "triggerCron").mockResolvedValue({ started: true });
    vi.spyOn(api, "getHistory").mockResolvedValue([msg(1, "user", "Summarise the news"), msg(2, "assistant", "Three stories")]);
    lists({ routines: [news] });
    render(<ReadOnlyPane agent={ana} sessionSlug="news" archived={null} agentRunning />);
    await screen.findByText("2 of 2");
    expect(screen.getByText(/^Routine · Every day at 09:00/)).toBeTruthy();
    expect(screen.getByText("The run failed without saying why.")).toBeTruthy();
    expect(screen.getByText("This run has no transcript of its own.")).toBeTruthy();
    expect(screen.getByText("2 runs: 1 reported back, 1 failed")).toBeTruthy();
    fireEvent.click(screen.getByText("Older run"));
    expect(screen.getByText("Three stories")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Run now")));
    expect(trigger).toHaveBeenCalledWith("ana", "news");
    expect(getRoutine).toHaveBeenCalledTimes(2);
    // The run's transcript is taken away from the report itself.
    const exported = vi.spyOn(api, "exportConversation").mockResolvedValue({ filename: "news.md", media_type: "text/markdown", content: "# news" });
    fireEvent.click(screen.getByRole("button", { name: "Export this run's transcript" }));
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Copy as Markdown" })));
    expect(exported).toHaveBeenCalledWith("ana", "conv-r1", "markdown", expect.anything());
    fireEvent.click(screen.getByText("Show the transcript"));
    await screen.findByText("Summarise the news");
    expect(screen.getByText("The routine's instruction")).toBeTruthy();
    fireEvent.click(screen.getByText("Back to the report"));
    await waitFor(() => expect(screen.getByText("1 of 2")).toBeTruthy());
  });

  it("puts back what a nightly reflection changed, once", async () => {
    const night: Routine = { name: "nightly-reflection", source: "reflection", schedule: "30 2 * * *", timezone: "UTC", enabled: true, held: false, recent: ["reported"], delivery: "none" };
    const run = { started_at: "2024-05-01T02:30:00Z", outcome: "reported", summary: "Tidied the notes", note: "Changed MEMORY.md (+2 −1)", changes: [{ file: "MEMORY.md", added: 2, removed: 1 }] };
    const getRoutine = vi.spyOn(api, "getRoutine").mockResolvedValueOnce({ ...night, runs: [run] }).mockResolvedValue({ ...night, runs: [{ ...run, undone_at: "2024-05-01T08:00:00Z" }] });
    const undo = vi.spyOn(api, "undoRoutineRun").mockResolvedValue({});
    lists({ routines: [night] });
    render(<ReadOnlyPane agent={ana} sessionSlug="nightly-reflection" archived={null} agentRunning />);
    await screen.findByText("Put back MEMORY.md as it was before this run");
    expect(screen.getByText(/Ana does this on its own/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Put back MEMORY.md as it was before this run")));
    expect(undo).toHaveBeenCalledWith("ana", "nightly-reflection", "2024-05-01T02:30:00Z");
    expect(getRoutine).toHaveBeenCalledTimes(2);
    expect(screen.queryByText("Put back MEMORY.md as it was before this run")).toBeNull();
    expect(screen.getByText(/^Put back as it was before this run/)).toBeTruthy();
  });

  it("says a finished one-off will not run again, and cannot be run from here", async () => {
    const once: Routine = { name: "remind", source: "agent", kind: "once", status: "done", at: "2024-05-01T08:00:00Z", timezone: "UTC", enabled: true, held: false, recent: ["reported"], origin_label: "Telegram" };
    vi.spyOn(api, "getRoutine").mockResolvedValue({ ...once, runs: [] });
    lists({ routines: [once] });
    render(<ReadOnlyPane agent={ana} sessionSlug="schedule:remind" archived={null} agentRunning={false} />);
    await screen.findByText("No runs on record yet. Each run from now on is listed here: when it ran, how it ended and what Ana said.");
    expect(screen.getByText("None: it was set to run once")).toBeTruthy();
    expect(screen.queryByText("Run now")).toBeNull();
    expect(screen.getByText("Set by your agent in Telegram")).toBeTruthy();
    expect(api.getRoutine).toHaveBeenCalledWith("ana", "remind", "agent");
  });
});
