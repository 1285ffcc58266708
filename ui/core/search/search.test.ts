import { describe, expect, it, vi } from "vitest";
import type { ConversationMatches, HistoryOptions, SearchReply } from "../api/types";
import type { Message } from "../store/types";
import { manualClock } from "../testing/manualClock";
import { ChatFinder, findCount } from "./finder";
import { matchRanges } from "./highlight";
import { BACK_PAGE, bringBack, messageForMatch } from "./liveChat";
import { indexNote, SearchPalette, sinceOf, TYPING_PAUSE_MS } from "./palette";

const marked = (text: string, words: string[]) => matchRanges(text, words).map(([a, b]) => text.slice(a, b));

describe("matchRanges marks what the daemon finds", () => {
  it.each([
    ["The Café opened", ["cafe"], ["Café"]],
    // Words come folded from the daemon; an unfolded one finds nothing.
    ["CAFÉ café Cafe", ["café"], []],
    ["call parseHistoryPage now", ["history"], ["History"]],
    ["parseHistoryPage", ["parse", "page"], ["parse", "Page"]],
    ["os.path.join(a)", ["path", "join"], ["path", "join"]],
    ["snake_case_name", ["case"], ["case"]],
    ["unhelpful helpers", ["help"], ["help"]],
    ["utf8Decoder", ["decoder"], ["Decoder"]],
    ["naïve Ñandú", ["nai", "nandu"], ["naï", "Ñandú"]],
    ["emoji 🦊 fox", ["fox"], ["fox"]],
    ["", ["x"], []],
  ])("%s with %j", (text, words, expected) => {
    expect(marked(text, words)).toEqual(expected);
  });

  it("finds a word however it is written and keeps positions in UTF-16", () => {
    expect(marked("CAFÉ café Cafe", ["cafe"])).toEqual(["CAFÉ", "café", "Cafe"]);
    expect(matchRanges("🦊 fox", ["fox"])).toEqual([[3, 6]]);
    expect(matchRanges("foxfox fox", ["fox", "fo"])).toEqual([[0, 3], [7, 10]]);
  });
});

describe("ChatFinder", () => {
  const reply = (seqs: number[]): ConversationMatches => ({
    matches: seqs.map((seq) => ({ seq, message_id: `m-${seq}`, role: "user" })),
    words: ["heron"],
  });

  it("answers as the user types, keeps only the latest answer and lands on the newest match", async () => {
    const clock = manualClock();
    const answers: Array<(r: ConversationMatches) => void> = [];
    const search = vi.fn((_q: string) => new Promise<ConversationMatches>((resolve) => answers.push(resolve)));
    const finder = new ChatFinder({ clock, search });
    finder.setQuery("her");
    clock.advance(TYPING_PAUSE_MS - 1);
    finder.setQuery("heron");
    clock.advance(TYPING_PAUSE_MS);
    expect(search).toHaveBeenCalledTimes(1);
    expect(search.mock.calls[0][0]).toBe("heron");
    finder.setQuery("heron x");
    clock.advance(TYPING_PAUSE_MS);
    answers[1](reply([4]));
    await Promise.resolve();
    answers[0](reply([1, 2, 3]));
    await Promise.resolve();
    const s = finder.view.getState();
    expect(s.matches.map((m) => m.seq)).toEqual([4]);
    expect(findCount(s)).toBe("1 of 1");
  });

  it("moves older and newer with wrapping, and lands on a chosen message", async () => {
    const clock = manualClock();
    const finder = new ChatFinder({ clock, search: async () => reply([3, 100, 1550]) }, "heron", 100);
    clock.advance(0);
    await vi.waitFor(() => expect(finder.view.getState().answered).toBe(true));
    expect(findCount(finder.view.getState())).toBe("2 of 3");
    finder.next();
    finder.next();
    expect(finder.view.getState().current).toBe(0);
    finder.previous();
    expect(findCount(finder.view.getState())).toBe("3 of 3");
  });

  it("says when nothing matches and when the search failed", async () => {
    const clock = manualClock();
    const empty = new ChatFinder({ clock, search: async () => reply([]) }, "zzz");
    const failing = new ChatFinder({ clock, search: async () => Promise.reject(new Error("offline")) }, "zzz");
    clock.advance(0);
    await vi.waitFor(() => expect(failing.view.getState().answered && empty.view.getState().answered).toBe(true));
    expect(findCount(empty.view.getState())).toBe("No matches");
    expect(findCount(failing.view.getState())).toBe("Search failed");
    expect(failing.view.getState().error).toBe("offline");
  });
});

describe("SearchPalette", () => {
  const answer = (n: number, cursor: string | null = null): SearchReply => ({
    results: Array.from({ length: n }, (_, i) => ({ seq: i + 1, conversation_id: "c", title: "t" }) as never),
    next_cursor: cursor,
    words: ["x"],
    index: { state: "ready", done: 0, total: 0 },
  });

  it("asks once typing pauses, with the filters, and pages on with the cursor", async () => {
    const clock = manualClock(Date.parse("2026-03-08T12:00:00Z"));
    const search = vi.fn(async (_q: string, o: { cursor?: string | null }) => (o.cursor ? answer(1) : answer(20, "next")));
    const palette = new SearchPalette({ clock, search });
    palette.setQuery("ka");
    palette.setQuery("kestrel");
    palette.setRange("week");
    clock.advance(0);
    await vi.waitFor(() => expect(palette.view.getState().results).toHaveLength(20));
    expect(search).toHaveBeenCalledTimes(1);
    expect(search.mock.calls[0][0]).toBe("kestrel");
    expect(search.mock.calls[0][1]).toMatchObject({ since: "2026-03-01T12:00:00.000Z", agent: null, cursor: null });
    palette.move(-1);
    expect(palette.view.getState().active).toBe(19);
    palette.loadMore();
    await vi.waitFor(() => expect(palette.view.getState().results).toHaveLength(21));
    expect(search.mock.calls[1][1]).toMatchObject({ cursor: "next" });
    expect(palette.view.getState().active).toBe(19);
  });

  it("clears for an empty text without asking", () => {
    const clock = manualClock();
    const search = vi.fn();
    const palette = new SearchPalette({ clock, search }, { results: answer(2).results });
    palette.setQuery("   ");
    clock.advance(TYPING_PAUSE_MS);
    expect(search).not.toHaveBeenCalled();
    expect(palette.view.getState().results).toEqual([]);
  });

  it("tells how far the index is", () => {
    expect(sinceOf("any", 0)).toBeNull();
    expect(indexNote({ state: "ready", done: 0, total: 0 })).toBeNull();
    expect(indexNote({ state: "building", done: 30, total: 120 })).toBe(
      "Indexing your conversations… 25%. Results may be missing until it is done.",
    );
  });
});

describe("bringBack", () => {
  const stored = (from: number, to: number) =>
    Array.from({ length: to - from + 1 }, (_, i) => ({ message_id: `m-${from + i}`, seq: from + i, role: "user", content: `line ${from + i}`, created_at: "2026-03-01T10:00:00Z" }));

  function daemonOf(total: number) {
    const asked: HistoryOptions[] = [];
    const getHistory = async (_conv: string, o: HistoryOptions) => {
      asked.push(o);
      const after = o.afterSeq ?? 0;
      const before = o.beforeSeq ?? total + 1;
      const range = stored(after + 1, before - 1);
      return range.slice(-(o.limit ?? 100));
    };
    return { asked, getHistory };
  }

  it("loads from just above the match to what the chat holds, with no gap", async () => {
    const daemon = daemonOf(2000);
    let list: Message[] = stored(1901, 2000).map((m) => ({ id: m.message_id, role: "user", content: m.content, timestamp: new Date() }));
    const update = (change: (l: Message[]) => Message[]) => {
      list = change(list);
    };
    const lowest = await bringBack("c", 500, null, { getHistory: daemon.getHistory, update, now: () => 0 });
    expect(lowest).toBe(497);
    expect(list.map((m) => m.id)).toEqual(stored(497, 2000).map((m) => m.message_id));
    expect(daemon.asked.length).toBe(2);
    expect(daemon.asked[0]).toMatchObject({ latest: true, afterSeq: 496, limit: BACK_PAGE });
    // Further back: only what is missing between the new match and what was brought back.
    daemon.asked.length = 0;
    expect(await bringBack("c", 100, lowest, { getHistory: daemon.getHistory, update, now: () => 0 })).toBe(97);
    expect(daemon.asked).toEqual([{ afterSeq: 96, beforeSeq: 497, limit: BACK_PAGE, includeTools: true }]);
    expect(list[0].id).toBe("m-97");
    expect(list.length).toBe(2000 - 96);
    expect(await bringBack("c", 300, 97, { getHistory: daemon.getHistory, update, now: () => 0 })).toBe(97);
  });

  it("finds the message a match stands for on the page", () => {
    const list = [
      { id: "local-1", role: "user", content: "q", timestamp: new Date() },
      { id: "local-2", role: "assistant", content: "a", turnId: "t-9", timestamp: new Date() },
      { id: "m-3", role: "user", content: "q2", timestamp: new Date() },
    ] as Message[];
    expect(messageForMatch(list, { seq: 3, message_id: "m-3", role: "user" })).toBe("m-3");
    expect(messageForMatch(list, { seq: 2, message_id: "m-x", role: "assistant", turn_id: "t-9" })).toBe("local-2");
    expect(messageForMatch(list, { seq: 1, message_id: "m-y", role: "user", turn_id: "t-9" })).toBe("local-1");
    expect(messageForMatch(list, { seq: 8, message_id: "m-8", role: "user", turn_id: null })).toBeNull();
  });
});
