import { describe, expect, it, vi } from "vitest";
import { createDraftSaver } from "./drafts";

function fakeTimers() {
  let now = 0;
  const due: Array<{ at: number; fn: () => void; id: number }> = [];
  let ids = 0;
  return {
    timers: {
      setTimeout: (fn: () => void, ms: number) => {
        const id = ++ids;
        due.push({ at: now + ms, fn, id });
        return id;
      },
      clearTimeout: (id: unknown) => {
        const i = due.findIndex((d) => d.id === id);
        if (i >= 0) due.splice(i, 1);
      },
    },
    advance(ms: number) {
      now += ms;
      for (const d of due.filter((x) => x.at <= now)) {
        due.splice(due.indexOf(d), 1);
        d.fn();
      }
    },
  };
}

describe("draft saver", () => {
  it("writes after 300 ms without edits, once", () => {
    const t = fakeTimers();
    const write = vi.fn();
    const saver = createDraftSaver(write, 300, t.timers);
    saver.schedule("a", "h");
    t.advance(200);
    saver.schedule("a", "hi");
    t.advance(299);
    expect(write).not.toHaveBeenCalled();
    t.advance(1);
    expect(write.mock.calls).toEqual([["a", "hi"]]);
    t.advance(1000);
    expect(write).toHaveBeenCalledTimes(1);
  });

  it("files a draft under the chat it was typed in when the chat changes quickly", () => {
    const t = fakeTimers();
    const write = vi.fn();
    const saver = createDraftSaver(write, 300, t.timers);
    saver.schedule("a", "typed in a");
    t.advance(100);
    saver.flush();
    saver.schedule("b", "typed in b");
    t.advance(300);
    expect(write.mock.calls).toEqual([
      ["a", "typed in a"],
      ["b", "typed in b"],
    ]);
  });

  it("writes another chat's waiting draft before taking a new one", () => {
    const t = fakeTimers();
    const write = vi.fn();
    const saver = createDraftSaver(write, 300, t.timers);
    saver.schedule("a", "x");
    saver.schedule("b", "y");
    expect(write.mock.calls).toEqual([["a", "x"]]);
    expect(saver.pending()).toEqual({ key: "b", text: "y" });
  });

  it("drops a waiting draft on send, so the sent text never returns as the draft", () => {
    const t = fakeTimers();
    const write = vi.fn();
    const saver = createDraftSaver(write, 300, t.timers);
    saver.schedule("a", "about to send");
    saver.cancel("b");
    expect(saver.pending()).not.toBeNull();
    saver.cancel("a");
    t.advance(1000);
    saver.flush();
    expect(write).not.toHaveBeenCalled();
  });
});
