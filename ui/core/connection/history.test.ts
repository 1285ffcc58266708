import { describe, expect, it } from "vitest";
import type { Message } from "../store/types";
import { mergeHistory } from "./history";

const at = new Date(0);
const user = (id: string, content: string, turnId?: string): Message => ({ id, role: "user", content, timestamp: at, ...(turnId ? { turnId } : {}) });
const reply = (id: string, content: string, turnId: string, extra: Partial<Message> = {}): Message => ({
  id,
  role: "assistant",
  content,
  timestamp: at,
  turnId,
  ...extra,
});
const notice = (id: string, content: string): Message => ({ id, role: "system", content, timestamp: at });

/** What the daemon holds: ids of its own, every message with its turn. */
const daemon = [
  user("m1", "first question", "t1"),
  reply("m2", "first answer", "t1"),
  user("m3", "second question", "t2"),
  reply("m4", "second answer", "t2"),
];

const show = (list: Message[]) => list.map((m) => `${m.id}:${m.content}`);

describe("mergeHistory", () => {
  it("brings the daemon's messages into a page that has none (a new profile, cleared storage)", () => {
    expect(mergeHistory([notice("connected_1", "Connected")], daemon).map((m) => m.id)).toEqual(["m1", "m2", "m3", "m4", "connected_1"]);
  });

  it("adds nothing when the page streamed the same turns, and changes nothing on a second merge", () => {
    const local = [
      user("user_1", "first question"),
      reply("assistant_1", "first answer", "t1"),
      notice("config_1", "Config reloaded: model"),
      user("user_2", "second question"),
      reply("assistant_2", "second answer", "t2"),
    ];
    expect(mergeHistory(local, daemon)).toBe(local);
    const fresh = mergeHistory([], daemon);
    expect(mergeHistory(fresh, daemon)).toBe(fresh);
  });

  it("adds a reply that finished while the app was closed, and completes one that was cut off", () => {
    const closedBeforeReply = [user("user_1", "first question"), reply("assistant_1", "first answer", "t1"), user("user_2", "second question")];
    expect(show(mergeHistory(closedBeforeReply, daemon))).toEqual([
      "user_1:first question",
      "assistant_1:first answer",
      "user_2:second question",
      "m4:second answer",
    ]);

    const cutOff = [user("user_1", "first question"), reply("assistant_1", "first ans", "t1")];
    const merged = mergeHistory(cutOff, daemon.slice(0, 2));
    expect(show(merged)).toEqual(["user_1:first question", "assistant_1:first answer"]);
  });

  it("puts older daemon messages before what the page kept, and never drops a message only the page has", () => {
    const local = [user("user_2", "second question"), reply("assistant_2", "second ans", "t2", { streaming: true }), notice("n", "Working")];
    expect(show(mergeHistory(local, daemon))).toEqual([
      "m1:first question",
      "m2:first answer",
      "user_2:second question",
      "assistant_2:second ans",
      "n:Working",
    ]);
    // A reply still streaming is the page's: the daemon's copy does not replace it.
    expect(mergeHistory(local, daemon)[3]).toBe(local[1]);
  });

  it("tells repeated words apart by their turns, also when the daemon's page starts later than the page's", () => {
    const yes = [user("m1", "yes", "t1"), reply("m2", "one", "t1"), user("m3", "yes", "t2"), reply("m4", "two", "t2")];
    const local = [user("user_9", "yes"), reply("assistant_9", "two", "t2")];
    expect(mergeHistory(local, yes).map((m) => m.id)).toEqual(["m1", "m2", "user_9", "assistant_9"]);

    // The page kept an older turn the daemon's latest page no longer reaches; the
    // last question's answer came while the app was closed.
    const kept = [user("user_1", "yes"), reply("assistant_1", "one", "t1"), user("user_2", "go on"), reply("assistant_2", "two", "t2"), user("user_3", "yes")];
    const latest = [user("m5", "yes", "t3"), reply("m6", "three", "t3")];
    expect(show(mergeHistory(kept, latest))).toEqual([
      "user_1:yes",
      "assistant_1:one",
      "user_2:go on",
      "assistant_2:two",
      "user_3:yes",
      "m6:three",
    ]);
  });

  it("keeps the page's reply when the daemon's copy is shorter or another text", () => {
    const local = [user("user_1", "first question"), reply("assistant_1", "first answer, and more", "t1")];
    expect(mergeHistory(local, daemon.slice(0, 2))).toBe(local);
    const other = [user("user_1", "first question"), reply("assistant_1", "a different answer", "t1")];
    expect(mergeHistory(other, daemon.slice(0, 2))).toBe(other);
  });

  it("keeps a steered reply's parts and the message between them", () => {
    const steered = [user("m1", "write it", "t1"), user("m2", "shorter please", "t1"), reply("m3", "Part one. Part two.", "t1")];
    const local = [
      user("user_1", "write it"),
      reply("assistant_1", "Part one.", "t1", { frozenSegment: true }),
      user("user_2", "shorter please"),
      reply("assistant_2", "Part two.", "t1"),
    ];
    expect(mergeHistory(local, steered)).toBe(local);
  });
});
