import { describe, expect, it, vi } from "vitest";
import { fakeActivity } from "../testing/fakeActivity";
import { manualClock } from "../testing/manualClock";
import { ConversationsPoll, ViewedMarker, type ConversationsApi } from "./poll";

const flush = () => new Promise((r) => setTimeout(r, 0));

function fakeApi(replies: Partial<Record<keyof ConversationsApi, () => Promise<unknown[]>>> = {}) {
  const calls: string[] = [];
  const api = {} as ConversationsApi;
  for (const name of ["listSessions", "listTurnedAway", "listChats", "listRoutines"] as const) {
    api[name] = (agent: string) => {
      calls.push(`${name}:${agent}`);
      return (replies[name] ?? (async () => []))();
    };
  }
  return { api, calls };
}

describe("the conversations poll", () => {
  it("reads the four lists every 3 s and never starts while the last poll runs", async () => {
    const clock = manualClock();
    let release: () => void = () => {};
    let slow = false;
    const { api, calls } = fakeApi({ listChats: () => (slow ? new Promise((r) => (release = () => r([]))) : Promise.resolve([])) });
    const poll = new ConversationsPoll("ana", { clock, api });
    poll.start();
    await flush();
    expect(calls).toHaveLength(4);
    expect(poll.view.getState().loading).toBe(false);
    slow = true;
    clock.advance(3_000);
    await flush();
    expect(calls).toHaveLength(8);
    clock.advance(30_000);
    poll.refresh();
    await flush();
    expect(calls).toHaveLength(8);
    release();
    await flush();
    // The refresh asked for while it ran follows straight away.
    expect(calls).toHaveLength(12);
    poll.stop();
  });

  it("keeps an equal list's object, and a failed list's last value with its error", async () => {
    const clock = manualClock();
    let sessions: () => Promise<unknown[]> = async () => [{ slug: "main" }, { slug: "telegram-1", unread: true }, { no: "slug" }];
    const { api } = fakeApi({ listSessions: () => sessions() });
    const poll = new ConversationsPoll("ana", { clock, api });
    poll.start();
    await flush();
    const first = poll.view.getState();
    expect(first.sessions?.map((s) => s.slug)).toEqual(["main", "telegram-1"]);
    clock.advance(3_000);
    await flush();
    expect(poll.view.getState()).toBe(first);
    sessions = async () => Promise.reject(new Error("daemon away"));
    clock.advance(3_000);
    await flush();
    const failed = poll.view.getState();
    expect([failed.sessions, failed.errors.sessions, failed.chats]).toEqual([first.sessions, "daemon away", first.chats]);
    poll.stop();
  });

  it("reads a quarter as often while the window is in the background, and at once when it comes back", async () => {
    const clock = manualClock();
    const activity = fakeActivity(false);
    const { api, calls } = fakeApi();
    const poll = new ConversationsPoll("ana", { clock, api, activity });
    poll.start();
    await flush();
    expect(calls).toHaveLength(4);
    clock.advance(11_999);
    await flush();
    expect(calls).toHaveLength(4);
    clock.advance(1);
    await flush();
    expect(calls).toHaveLength(8);
    clock.advance(4_000);
    activity.set(true);
    await flush();
    expect(calls).toHaveLength(12);
    clock.advance(3_000);
    await flush();
    expect(calls).toHaveLength(16);
    poll.stop();
    expect(activity.listeners()).toBe(0);
  });

  it("reads at once when a turn starts in a chat it does not list, once per turn", async () => {
    const clock = manualClock();
    const { api, calls } = fakeApi({ listChats: async () => [{ id: "c1", session_slug: "main", live: true }] });
    const poll = new ConversationsPoll("ana", { clock, api });
    poll.start();
    await flush();
    poll.noteTurnStart("main", "t1");
    poll.noteTurnStart("desk-0123456789ab", "t2");
    await flush();
    poll.noteTurnStart("desk-0123456789ab", "t2");
    await flush();
    expect(calls).toHaveLength(8);
    poll.stop();
  });

  it("reads at once when a turn ends in a session it shows answering, and waits its turn otherwise", async () => {
    const clock = manualClock();
    const { api, calls } = fakeApi({
      listChats: async () => [{ id: "c1", session_slug: "main", live: true, running: true }, { id: "c2", session_slug: "desk-0123456789ab", live: true }],
      listSessions: async () => [{ slug: "telegram-7", running: true }],
    });
    const poll = new ConversationsPoll("ana", { clock, api });
    poll.start();
    await flush();
    expect(calls).toHaveLength(4);
    poll.noteTurnEnd("desk-0123456789ab");
    await flush();
    expect(calls).toHaveLength(4);
    poll.noteTurnEnd("main");
    await flush();
    expect(calls).toHaveLength(8);
    poll.noteTurnEnd("telegram-7");
    await flush();
    expect(calls).toHaveLength(12);
    poll.stop();
  });

  it("marks the chat read while live and unread, and again when a message came in meanwhile", async () => {
    let finish: () => void = () => {};
    const send = vi.fn(() => new Promise<void>((r) => (finish = r)));
    const marker = new ViewedMarker(send);
    const row = { session_slug: "main", live: true, unread: true, last_message_at: "10:00" };
    marker.note(row);
    marker.note({ ...row, last_message_at: "10:01" });
    expect(send).toHaveBeenCalledTimes(1);
    finish();
    await flush();
    expect(send).toHaveBeenCalledTimes(2);
    finish();
    await flush();
    marker.note({ ...row, last_message_at: "10:01", unread: true });
    marker.note({ ...row, unread: false, last_message_at: "10:02" });
    marker.note({ ...row, live: false, last_message_at: "10:03" });
    expect(send).toHaveBeenCalledTimes(2);
  });
});
