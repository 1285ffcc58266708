import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Message } from "./types";
import {
  PERSIST_KEY,
  createChatStorage,
  createSaveWriter,
  fitSavedCopy,
  savedCopyOf,
  type PersistedFields,
} from "./persistence";
import { mergeSavedState } from "./reviveSaved";

type StoreModule = typeof import("./index");

/** A fresh store module, as after a page reload. */
async function freshStore(): Promise<StoreModule> {
  vi.resetModules();
  return import("./index");
}

function msg(id: string, extra: Partial<Message> = {}): Message {
  return { id, role: "user", content: `text of ${id}`, timestamp: new Date(Date.UTC(2024, 0, 1)), ...extra };
}

function fields(extra: Partial<PersistedFields> = {}): PersistedFields {
  return {
    agentMessages: {},
    activeAgentId: "a",
    activeChatByAgent: {},
    agentDrafts: {},
    agentOrder: ["a"],
    agentOverrides: {},
    verbose: true,
    streaming: true,
    appearance: "system",
    devMode: false,
    sessionColumnCollapsed: false,
    sessionGroupFolded: {},
    settingsLastTab: "providers",
    ...extra,
  };
}

const quiet = { warn: vi.fn() };

beforeEach(() => {
  quiet.warn.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("round trip through local storage", () => {
  it("saves after loading and restores on the next page", async () => {
    vi.useFakeTimers();
    const first = await freshStore();
    await first.loadChatStore();
    const s = first.useChatStore.getState();
    const desk = "a::desk-0123456789ab";
    const other = "a::desk-ffffffffffff";
    s.addMessageToAgent("a", msg("m1"));
    s.addMessageToAgent(desk, msg("d1", {
      role: "assistant",
      content: "",
      streaming: true,
      streamPreview: "half an answer [[lo",
      toolCalls: [{ name: "Bash", toolUseId: "t", status: "running", input: { command: "ls" }, startedAt: 5 }],
    }));
    s.addMessageToAgent(other, msg("o1"));
    s.setActiveChat("a", desk);
    s.setDraft("a", "unsent");
    s.setDraft(other, "lost draft");
    s.setVerbose(false);
    s.setAppearance("day");
    s.setSessionGroupFolded("rooms", true);
    s.addMidTurnUserMessage("a", msg("u2", { steer: { id: "s", mode: "steer", state: "waiting" } }));
    s.addMessageToAgent("a", msg("u3", { steer: { id: "s3", mode: "steer", state: "taken" } }));
    expect(localStorage.getItem(PERSIST_KEY)).toBeNull();
    vi.advanceTimersByTime(1000);
    const saved = JSON.parse(localStorage.getItem(PERSIST_KEY)!);
    expect(saved.version).toBe(1);
    expect(Object.keys(saved.state.agentMessages).sort()).toEqual(["a", desk]);
    expect(saved.state.agentDrafts).toEqual({ a: "unsent" });
    expect(saved.state.agentMessages[desk][0].toolCalls[0]).toEqual({ name: "Bash", toolUseId: "t", status: "running" });
    expect(saved.state).not.toHaveProperty("agentThinking");

    const second = await freshStore();
    expect(second.useChatStore.getState().agentMessages).toEqual({});
    await second.loadChatStore();
    const t = second.useChatStore.getState();
    expect(t.agentMessages.a.map((m) => m.id)).toEqual(["m1", "u2", "u3"]);
    expect(t.agentMessages.a[0].timestamp).toBeInstanceOf(Date);
    expect(t.agentMessages.a[1].steer).toBeUndefined();
    expect(t.agentMessages.a[2].steer?.state).toBe("taken");
    const reply = t.agentMessages[desk][0];
    expect(reply).toMatchObject({ content: "half an answer ", streaming: false });
    expect(reply.toolCalls?.[0].status).toBe("done");
    expect(t.activeChatByAgent).toEqual({ a: desk });
    expect(t.agentMessages[other]).toBeUndefined();
    expect(t.verbose).toBe(false);
    expect(t.appearance).toBe("day");
    expect(t.sessionGroupFolded).toEqual({ rooms: true });
    expect(typeof t.setDraft).toBe("function");
  });

  it("saves nothing before the store is loaded", async () => {
    vi.useFakeTimers();
    localStorage.setItem(PERSIST_KEY, JSON.stringify({ state: { agentMessages: { a: [msg("old")] } }, version: 1 }));
    const mod = await freshStore();
    mod.useChatStore.getState().addMessageToAgent("a", msg("new"));
    vi.advanceTimersByTime(5000);
    mod.flushChatStoreNow();
    expect(JSON.parse(localStorage.getItem(PERSIST_KEY)!).state.agentMessages.a[0].id).toBe("old");
    await mod.loadChatStore();
    expect(mod.useChatStore.getState().agentMessages.a.map((m) => m.id)).toEqual(["old"]);
  });

  it("keeps the last 100 of 200 saved messages", async () => {
    const list = Array.from({ length: 200 }, (_, i) => msg(`m${i}`));
    localStorage.setItem(PERSIST_KEY, JSON.stringify({ state: { agentMessages: { a: list } }, version: 1 }));
    const mod = await freshStore();
    await mod.loadChatStore();
    const ids = mod.useChatStore.getState().agentMessages.a.map((m) => m.id);
    expect(ids).toHaveLength(100);
    expect(ids[0]).toBe("m100");
    expect(ids[99]).toBe("m199");
  });

  it("flushes the pending save when the page is hidden", async () => {
    vi.useFakeTimers();
    const mod = await freshStore();
    await mod.loadChatStore();
    mod.useChatStore.getState().setDraft("a", "typed just before closing");
    expect(localStorage.getItem(PERSIST_KEY)).toBeNull();
    window.dispatchEvent(new Event("pagehide"));
    expect(JSON.parse(localStorage.getItem(PERSIST_KEY)!).state.agentDrafts.a).toBe("typed just before closing");
  });

  it("stops saving for good after clearPersistedState", async () => {
    vi.useFakeTimers();
    const mod = await freshStore();
    await mod.loadChatStore();
    mod.useChatStore.getState().setDraft("a", "x");
    vi.advanceTimersByTime(1000);
    expect(localStorage.getItem(PERSIST_KEY)).not.toBeNull();
    mod.clearPersistedState();
    expect(localStorage.getItem(PERSIST_KEY)).toBeNull();
    mod.useChatStore.getState().setDraft("a", "y");
    vi.advanceTimersByTime(5000);
    mod.flushChatStoreNow();
    expect(localStorage.getItem(PERSIST_KEY)).toBeNull();
  });
});

describe("unreadable saved state", () => {
  it.each([
    ["not JSON", "{\"state\": {\"agentMessages\": [tr", {}],
    ["a JSON array", "[1,2,3]", {}],
    ["a state that is a string", JSON.stringify({ state: "hello", version: 1 }), {}],
    ["fields of the wrong types", JSON.stringify({
      state: {
        agentMessages: { a: "nope", "a::desk-0123456789ab": [null, 5, { id: 3 }, { id: "ok", role: "user", content: 42, timestamp: "garbage" }], "::": [] },
        activeChatByAgent: { a: "b::desk-0123456789ab", b: 7 },
        agentOrder: "a,b",
        agentOverrides: [1],
        agentDrafts: { a: 5 },
        devMode: "yes",
        verbose: "no",
        appearance: "neon",
        sessionGroupFolded: { rooms: "yes", bogus: true, desktop: true },
        settingsLastTab: 3,
        setDraft: "overwritten action",
      },
      version: 1,
    }), { "a::desk-0123456789ab": ["ok"] }],
  ])("%s: the page still starts and the store works", async (_label, raw, keptMessageIds: Record<string, string[]>) => {
    localStorage.setItem(PERSIST_KEY, raw);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const mod = await freshStore();
    await expect(mod.loadChatStore()).resolves.toBeUndefined();
    const s = mod.useChatStore.getState();
    expect(typeof s.setDraft).toBe("function");
    expect(s.agentOrder).toEqual([]);
    expect(s.agentOverrides).toEqual({});
    expect(s.agentDrafts).toEqual({});
    expect(s.activeChatByAgent).toEqual({});
    expect(s.verbose).toBe(true);
    expect(s.devMode).toBe(false);
    expect(s.appearance).toBe("system");
    expect(s.settingsLastTab).toBe("providers");
    expect(Object.fromEntries(Object.entries(s.agentMessages).map(([key, list]) => [key, list.map((m) => m.id)]))).toEqual(keptMessageIds);
    s.addMessageToAgent("a", msg("after"));
    expect(mod.useChatStore.getState().agentMessages.a.at(-1)?.id).toBe("after");
    warn.mockRestore();
  });

  it("repairs a message with missing members instead of dropping the chat", () => {
    const merged = mergeSavedState(
      { agentMessages: { "a::desk-0123456789ab": [null, { id: "x" }, { id: "ok", role: "user", content: 42, timestamp: "garbage" }] }, sessionGroupFolded: { desktop: true, bogus: true } },
      {} as never,
    );
    const list = merged.agentMessages["a::desk-0123456789ab"];
    expect(list.map((m) => m.id)).toEqual(["ok"]);
    expect(list[0].content).toBe("");
    expect(list[0].timestamp).toBeInstanceOf(Date);
    expect(merged.sessionGroupFolded).toEqual({ desktop: true });
  });

  it("reads a version-0 copy with verbose and streaming switched on", async () => {
    localStorage.setItem(PERSIST_KEY, JSON.stringify({ state: { verbose: false, streaming: false, devMode: true }, version: 0 }));
    const mod = await freshStore();
    await mod.loadChatStore();
    const s = mod.useChatStore.getState();
    expect([s.verbose, s.streaming, s.devMode]).toEqual([true, true, true]);
  });

  it("loads an oversized saved copy and saves it back within the limit", async () => {
    vi.useFakeTimers();
    const big = "x".repeat(20_000);
    const list = Array.from({ length: 150 }, (_, i) => msg(`m${i}`, { content: big }));
    localStorage.setItem(PERSIST_KEY, JSON.stringify({ state: { agentMessages: { a: list } }, version: 1 }));
    const mod = await freshStore();
    await mod.loadChatStore();
    expect(mod.useChatStore.getState().agentMessages.a).toHaveLength(100);
    mod.useChatStore.getState().setDraft("a", "poke");
    vi.advanceTimersByTime(1000);
    const text = localStorage.getItem(PERSIST_KEY)!;
    expect(text.length).toBeLessThanOrEqual(1_500_000);
    const ids = JSON.parse(text).state.agentMessages.a.map((m: Message) => m.id);
    expect(ids.at(-1)).toBe("m149");
    expect(ids.length).toBeGreaterThan(60);
  });
});

describe("size limit", () => {
  it("cuts the oldest messages of the largest chats first", () => {
    const mk = (prefix: string, n: number, size: number) =>
      Array.from({ length: n }, (_, i) => msg(`${prefix}${i}`, { content: "y".repeat(size) }));
    const state = savedCopyOf(fields({ agentMessages: { a: mk("a", 10, 1000), b: mk("b", 10, 300), c: mk("c", 2, 50) } }));
    const full = fitSavedCopy(state, 1e9).text.length;
    const { text, state: fitted } = fitSavedCopy(state, full - 2500);
    expect(text.length).toBeLessThanOrEqual(full - 2500);
    // The big chat loses its three oldest; the smaller ones keep everything.
    expect(fitted.agentMessages.a.map((m) => m.id)).toEqual(mk("a", 10, 0).slice(3).map((m) => m.id));
    expect(fitted.agentMessages.b).toHaveLength(10);
    expect(fitted.agentMessages.c).toHaveLength(2);

    const deep = fitSavedCopy(state, full - 9000).state.agentMessages;
    // Once "a" is no longer the largest, "b" starts losing messages too.
    expect(deep.a.length).toBeLessThan(10);
    expect(deep.b.length).toBeLessThan(10);
    expect(deep.c).toHaveLength(2);
  });

  it("saves only kept chats and the last 200 messages of each", () => {
    const many = Array.from({ length: 250 }, (_, i) => msg(`m${i}`, { answer: "a", streamingContent: "s", attachments: [{ filename: "f", filepath: "f", type: "image/png", previewUrl: "blob:x" }] }));
    const copy = savedCopyOf(fields({
      agentMessages: { a: many, "a::desk-0123456789ab": [msg("x")], "b::desk-0123456789ab": [msg("y")] },
      activeChatByAgent: { b: "b::desk-0123456789ab" },
      agentDrafts: { "a::desk-0123456789ab": "gone", b: "kept" },
    }));
    expect(Object.keys(copy.agentMessages).sort()).toEqual(["a", "b::desk-0123456789ab"]);
    expect(copy.agentMessages.a).toHaveLength(200);
    expect(copy.agentMessages.a[0].id).toBe("m50");
    expect(copy.agentMessages.a[0]).not.toHaveProperty("answer");
    expect(copy.agentMessages.a[0]).not.toHaveProperty("streamingContent");
    expect(copy.agentMessages.a[0].attachments?.[0]).toEqual({ filename: "f", filepath: "f", type: "image/png" });
    expect(copy.agentDrafts).toEqual({ b: "kept" });
  });

  it("leaves the page's own connection notices out of the saved copy", () => {
    const sys = (id: string, content: string) => msg(id, { role: "system", content });
    const copy = savedCopyOf(fields({
      agentMessages: {
        a: [
          sys("connected_1700000000000_0", "Connected"),
          msg("u1"),
          sys("disconnected_1700000000001_1", "Disconnected: code 1006. Reconnecting…"),
          sys("connected_1700000000002_2", "Connected"),
          sys("reconnected_1700000000003_3", "Reconnected"),
          sys("lifecycle_1700000000004_4", "Agent started"),
          sys("timeout_1700000000005_5", "Ana stopped responding. It may still be working, so send another message to check in."),
          // Only the controller's own notice ids count; a reply that happens to be named alike is kept.
          msg("connected_1700000000006_6", { role: "assistant", content: "Connected" }),
        ],
      },
    }));
    expect(copy.agentMessages.a.map((m) => m.id)).toEqual([
      "u1",
      "lifecycle_1700000000004_4",
      "timeout_1700000000005_5",
      "connected_1700000000006_6",
    ]);
  });
});

describe("writing", () => {
  function limitedStorage(maxChars: number): Storage {
    const data = new Map<string, string>();
    return {
      get length() {
        return data.size;
      },
      clear: () => data.clear(),
      getItem: (k) => data.get(k) ?? null,
      key: () => null,
      removeItem: (k) => void data.delete(k),
      setItem: (k, v) => {
        if (v.length > maxChars) throw new DOMException("full", "QuotaExceededError");
        data.set(k, v);
      },
    };
  }

  it("falls back to smaller copies and warns once, then keeps the previous copy", () => {
    const list = Array.from({ length: 50 }, (_, i) => msg(`m${i}`, { content: "z".repeat(100) }));
    const state = savedCopyOf(fields({ agentMessages: { a: list } }));
    const full = fitSavedCopy(state).text.length;

    const storage = limitedStorage(full - 1);
    const write = createSaveWriter(() => storage, quiet);
    expect(write(state)).toBe(true);
    expect(JSON.parse(storage.getItem(PERSIST_KEY)!).state.agentMessages.a).toHaveLength(20);
    expect(write(state)).toBe(true);
    expect(quiet.warn).toHaveBeenCalledTimes(1);
    expect(quiet.warn).toHaveBeenCalledWith("[persist]", '"quor-desktop" did not fit in storage; saved a smaller copy (step 1 of 2).');

    const tiny = limitedStorage(100);
    tiny.setItem(PERSIST_KEY, "previous");
    const writeTiny = createSaveWriter(() => tiny, quiet);
    quiet.warn.mockClear();
    expect(writeTiny(state)).toBe(false);
    expect(writeTiny(state)).toBe(false);
    expect(tiny.getItem(PERSIST_KEY)).toBe("previous");
    expect(quiet.warn).toHaveBeenCalledTimes(1);
    expect(quiet.warn).toHaveBeenCalledWith("[persist]", 'could not save "quor-desktop"; keeping the previous copy.');
  });

  it("works in memory when storage cannot be reached", () => {
    const write = createSaveWriter(() => {
      throw new Error("SecurityError");
    }, quiet);
    expect(write(savedCopyOf(fields()))).toBe(false);
  });

  it("debounces saves to about once a second and skips unchanged fields", () => {
    vi.useFakeTimers();
    const setItem = vi.fn();
    const fake = { getItem: () => null, setItem, removeItem: vi.fn() } as unknown as Storage;
    const chat = createChatStorage({ getStorage: () => fake, log: quiet });
    const f1 = fields();
    chat.storage.setItem(PERSIST_KEY, { state: f1, version: 1 });
    expect(setItem).not.toHaveBeenCalled();
    chat.enable();
    for (let i = 0; i < 20; i++) {
      chat.storage.setItem(PERSIST_KEY, { state: fields({ agentDrafts: { a: `v${i}` } }), version: 1 });
      vi.advanceTimersByTime(100);
    }
    expect(setItem.mock.calls.length).toBeGreaterThanOrEqual(1);
    expect(setItem.mock.calls.length).toBeLessThanOrEqual(2);
    vi.advanceTimersByTime(1000);
    const writes = setItem.mock.calls.length;
    expect(JSON.parse(setItem.mock.calls.at(-1)![1]).state.agentDrafts.a).toBe("v19");

    // The same field objects again (e.g. only a thinking flag changed): nothing is written.
    const last = fields({ agentDrafts: { a: "v19" } });
    chat.storage.setItem(PERSIST_KEY, { state: last, version: 1 });
    vi.advanceTimersByTime(1000);
    chat.storage.setItem(PERSIST_KEY, { state: last, version: 1 });
    vi.advanceTimersByTime(1000);
    expect(setItem.mock.calls.length).toBe(writes);
  });
});
