import { describe, expect, it } from "vitest";
import {
  archivedChatSession,
  chatKeyWaiting,
  chatRowRunning,
  chatRowSubtitle,
  chatRowTitle,
  groupSessions,
  isFinishedRoomRow,
  liveChatRowKey,
  liveConversationOf,
  pinMainSession,
  relativeAge,
  rowTitle,
  roomIdFromSessionSlug,
  selectedChatRowId,
  sessionChannelLabel,
  sessionColumnVisible,
  splitArchivedChatRows,
  splitWatching,
  visibleChatRows,
  watchKindLabel,
  type ChatRow,
  type SessionRow,
} from "./chatList";

const row = (slug: string, extra: Partial<SessionRow> = {}): SessionRow => ({ slug, ...extra });
const chat = (id: string, extra: Partial<ChatRow> = {}): ChatRow => ({ id, session_slug: id, ...extra });

describe("session groups", () => {
  it.each([
    [row("main", { chat_type: "telegram_dm" }), "Desktop"],
    [row("t1", { chat_type: "telegram_group" }), "Telegram"],
    [row("w1", { chat_type: "whatsapp_dm" }), "WhatsApp"],
    [row("room-x", { chat_type: "agent_room" }), "Room"],
    [row("c1", { chat_type: "cron" }), "Scheduled"],
    [row("c2", { session_type: "cron" }), "Scheduled"],
    [row("other", { chat_type: "something-new" }), "Desktop"],
  ])("%j is labelled %j", (r, label) => {
    expect(sessionChannelLabel(r)).toBe(label);
  });

  it("leaves out main and desk sessions, orders groups and sorts rows", () => {
    const groups = groupSessions([
      row("main"),
      row("desk-0123456789ab", { chat_type: "desktop" }),
      row("cron-a", { chat_type: "cron", last_message_at: "2024-05-01 10:00:00" }),
      row("tg-old", { chat_type: "telegram_dm", last_message_at: "2024-05-01 09:00:00" }),
      row("tg-bad", { chat_type: "telegram_dm", last_message_at: "garbage" }),
      row("tg-new", { chat_type: "telegram_group", last_message_at: "2024-05-02 09:00:00" }),
      row("tg-run", { chat_type: "telegram_dm", last_message_at: "2020-01-01 00:00:00", running: { turn_id: "t" } }),
      row("room-1", { chat_type: "agent_room" }),
      row("wa", { chat_type: "whatsapp_dm", last_message_at: "2024-05-03 00:00:00" }),
    ]);
    expect(groups.map((g) => g.key)).toEqual(["telegram", "whatsapp", "rooms", "scheduled"]);
    expect(groups[0].rows.map((r) => r.slug)).toEqual(["tg-run", "tg-new", "tg-old", "tg-bad"]);
    expect(groups.map((g) => g.label)).toEqual(["Telegram", "WhatsApp", "Rooms", "Routines"]);
    expect(groups.find((g) => g.key === "rooms")?.foldedByDefault).toBe(true);

    const { watching, rest } = splitWatching(groups);
    expect(watching.map((r) => r.slug)).toEqual(["tg-run", "wa", "tg-new", "tg-old", "tg-bad"]);
    expect(rest.map((g) => g.key)).toEqual(["rooms", "scheduled"]);
  });

  it("keeps the input order of rows with equal keys", () => {
    const rows = ["a", "b", "c"].map((s) => row(s, { chat_type: "cron", last_message_at: "2024-05-01 10:00:00" }));
    expect(groupSessions(rows)[0].rows.map((r) => r.slug)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["telegram_dm", "Telegram DM"],
    ["telegram_group", "Telegram group"],
    ["whatsapp_dm", "WhatsApp"],
    ["whatsapp_group", "WhatsApp group"],
    ["cron", "Scheduled"],
  ])("watch kind of %j is %j", (type, label) => {
    expect(watchKindLabel(row("x", { chat_type: type }))).toBe(label);
  });
});

describe("row titles", () => {
  it.each([
    [row("s", { display_name: "Ana", contact_name: "Ana Maria" }), { title: "Ana Maria", subtitle: "Ana" }],
    [row("s", { display_name: "Ana", contact_name: "Ana" }), { title: "Ana", subtitle: null }],
    [row("s", { display_name: "", contact_name: null }), { title: "s", subtitle: null }],
  ])("%j", (r, out) => {
    expect(rowTitle(r)).toEqual(out);
  });

  it.each([
    [chat("main", { live: true, home: true }), "Main session"],
    [chat("main", { live: true, home: true, renamed: true, title: " Plans " }), "Plans"],
    [chat("x", { live: true, title: "   " }), "Untitled chat"],
    [chat("x", { live: false, home: true }), "Untitled chat"],
  ])("chat title of %j is %j", (r, title) => {
    expect(chatRowTitle(r)).toBe(title);
  });

  it.each([
    [chat("main", { live: true, home: true }), true, "Also your Telegram DM"],
    [chat("main", { live: true, home: true }), false, null],
    [chat("x", { live: true }), true, null],
    [chat("x", { live: false }), false, "Read-only"],
  ])("subtitle of %j (telegram %j) is %j", (r, tg, out) => {
    expect(chatRowSubtitle(r, { mainHumanOnTelegram: tg })).toBe(out);
  });
});

describe("relativeAge", () => {
  const now = Date.UTC(2024, 4, 10, 12, 0, 0);
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    [ago(30_000), "now"],
    [ago(59 * 60_000), "59m"],
    [ago(60 * 60_000), "1h"],
    [ago(23 * 3_600_000 + 59 * 60_000), "23h"],
    [ago(24 * 3_600_000), "1d"],
    ["garbage", ""],
    [null, ""],
  ])("%j → %j", (t, out) => {
    expect(relativeAge(t, now)).toBe(out);
  });
});

describe("chat rows", () => {
  it("keys only live rows with a valid session slug", () => {
    expect(liveChatRowKey("a", chat("main", { live: true }))).toBe("a");
    expect(liveChatRowKey("a", chat("desk-0123456789ab", { live: true }))).toBe("a::desk-0123456789ab");
    expect(liveChatRowKey("a", chat("desk-0123456789ab", { live: false }))).toBeNull();
    expect(liveChatRowKey("a", chat("telegram-9", { live: true }))).toBeNull();
  });

  it("finds the conversation a live chat writes into among the listed chats", () => {
    const rows = [
      null,
      chat("desk-0123456789ab", { live: false, conversation_id: "old" }),
      chat("desk-0123456789ab", { live: true, conversation_id: "c-desk" }),
      chat("telegram-1", { live: true, home: true, conversation_id: "c-home" }),
      chat("desk-ffffffffffff", { live: true, conversation_id: "" }),
    ];
    expect(liveConversationOf(rows, "a::desk-0123456789ab")).toBe("c-desk");
    // The main chat writes into the home conversation, whatever its session.
    expect(liveConversationOf(rows, "a")).toBe("c-home");
    expect(liveConversationOf(rows, "a::desk-ffffffffffff")).toBeNull();
    expect(liveConversationOf(rows, "a::desk-000000000000")).toBeNull();
    expect(liveConversationOf({ rows }, "a")).toBeNull();
  });

  it("pins the main chat and splits archived rows", () => {
    const rows = [chat("x", { live: true }), chat("main", { live: true, home: true }), chat("old", { archived: true })];
    const pinned = pinMainSession(rows);
    expect(pinned.main?.id).toBe("main");
    expect(pinned.rest.map((r) => r.id)).toEqual(["x", "old"]);
    expect(pinMainSession([chat("x")]).main).toBeNull();
    const split = splitArchivedChatRows(rows);
    expect(split.listed.map((r) => r.id)).toEqual(["x", "main"]);
    expect(split.archived.map((r) => r.id)).toEqual(["old"]);
  });

  it("shows the first 10 of 11 rows unless asked for all", () => {
    const rows = Array.from({ length: 11 }, (_, i) => chat(`c${i}`));
    expect(visibleChatRows(rows, false)).toHaveLength(10);
    expect(visibleChatRows(rows, true)).toHaveLength(11);
    expect(visibleChatRows(rows.slice(0, 10), false)).toHaveLength(10);
  });

  it("knows which chats wait on the user and which run", () => {
    expect(chatKeyWaiting("a", { a: { t1: {} } }, {})).toBe(true);
    expect(chatKeyWaiting("a", { a: {} }, { a: { r: {} } })).toBe(true);
    expect(chatKeyWaiting("a", { a: {} }, {})).toBe(false);
    expect(chatKeyWaiting(null, { a: { t: {} } }, {})).toBe(false);

    const live = chat("desk-0123456789ab", { live: true });
    expect(chatRowRunning(live, "a::desk-0123456789ab", { "a::desk-0123456789ab": true }, false)).toBe(true);
    expect(chatRowRunning(live, "a::desk-0123456789ab", { "a::desk-0123456789ab": true }, true)).toBe(false);
    expect(chatRowRunning({ ...live, running: true }, null, {}, false)).toBe(true);
    expect(chatRowRunning({ ...live, live: false }, "a::desk-0123456789ab", { "a::desk-0123456789ab": true }, false)).toBe(false);
  });

  it("selects the row of the active chat unless something else is shown", () => {
    const rows = [chat("main", { live: true, home: true }), chat("desk-0123456789ab", { id: "c2", live: true })];
    const base = { agentId: "a", activeChatKey: "a::desk-0123456789ab", activeRoomId: null, activeSessionSlug: null, archivedInstanceId: null };
    expect(selectedChatRowId(rows, base)).toBe("c2");
    expect(selectedChatRowId(rows, { ...base, activeChatKey: "a" })).toBe("main");
    expect(selectedChatRowId(rows, { ...base, activeRoomId: "r" })).toBeNull();
    expect(selectedChatRowId(rows, { ...base, activeSessionSlug: "telegram-1" })).toBeNull();
    expect(selectedChatRowId(rows, { ...base, activeSessionSlug: "main" })).toBe("c2");
    expect(selectedChatRowId(rows, { ...base, archivedInstanceId: "inst" })).toBe("inst");
    expect(selectedChatRowId(rows, { ...base, activeChatKey: "a::desk-ffffffffffff" })).toBeNull();
  });

  it("turns an archived chat into a session row", () => {
    expect(archivedChatSession({ instanceId: "i1", conversationId: "c1", title: "Old" })).toEqual({
      slug: "i1",
      display_name: "Old",
      contact_name: null,
      session_type: "desktop",
      channel: null,
      chat_type: "desktop",
      conversation_id: "c1",
      last_message_at: null,
      message_count: 0,
      unread: false,
      running: null,
    });
  });
});

describe("rooms in the column", () => {
  const ctx = { selected: false, roomTabs: [] as string[], roomDismissed: {} as Record<string, boolean>, rooms: {} };
  it.each([
    ["a room slug", "room-abc", "abc"],
    ["a bare prefix", "room-", null],
    ["another slug", "main", null],
  ])("room id of %s", (_label, slug, id) => {
    expect(roomIdFromSessionSlug(slug)).toBe(id);
  });

  it.each([
    ["not a room", row("room-a", { chat_type: "desktop" }), ctx, false],
    ["unknown room, idle", row("room-a", { chat_type: "agent_room" }), ctx, true],
    ["unknown room, running", row("room-a", { chat_type: "agent_room", running: { turn_id: "t" } }), ctx, false],
    ["open room", row("room-a", { chat_type: "agent_room" }), { ...ctx, rooms: { a: { status: "open" } } }, false],
    ["closed room", row("room-a", { chat_type: "agent_room" }), { ...ctx, rooms: { a: { status: "closed" } } }, true],
    ["has a tab", row("room-a", { chat_type: "agent_room" }), { ...ctx, roomTabs: ["a"] }, false],
    ["selected", row("room-a", { chat_type: "agent_room" }), { ...ctx, selected: true }, false],
    ["dismissed while open", row("room-a", { chat_type: "agent_room" }), { ...ctx, roomDismissed: { a: true }, rooms: { a: { status: "open" } } }, true],
  ])("%s", (_label, r, c, out) => {
    expect(isFinishedRoomRow(r, c)).toBe(out);
  });

  it("hides the column while a group room is open and when narrow or collapsed", () => {
    expect(sessionColumnVisible("overlay", { groupRoomOpen: false, wide: false, collapsed: true })).toBe(true);
    expect(sessionColumnVisible("overlay", { groupRoomOpen: true, wide: true, collapsed: false })).toBe(false);
    expect(sessionColumnVisible("side", { groupRoomOpen: false, wide: true, collapsed: false })).toBe(true);
    expect(sessionColumnVisible("side", { groupRoomOpen: false, wide: false, collapsed: false })).toBe(false);
    expect(sessionColumnVisible("side", { groupRoomOpen: false, wide: true, collapsed: true })).toBe(false);
  });
});
