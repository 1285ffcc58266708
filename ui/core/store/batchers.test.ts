import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BATCH_INTERVAL_MS, createStreamBatcher, type FrameWait, type PendingValue } from "./batchers";

let writes: Record<string, string>[];
const write = (pending: Map<string, PendingValue>) => writes.push(Object.fromEntries([...pending].map(([id, p]) => [id, p.value])));

/** A frame wait the test draws by hand; `hidden` runs at once, as in a hidden window. */
function frames() {
  let waiting: (() => void) | null = null;
  const state = { hidden: false, cancelled: 0 };
  const wait: FrameWait = (run) => {
    if (state.hidden) {
      run();
      return () => undefined;
    }
    waiting = run;
    return () => {
      state.cancelled++;
      waiting = null;
    };
  };
  const draw = () => {
    const run = waiting;
    waiting = null;
    run?.();
  };
  return { wait, draw, state };
}

beforeEach(() => {
  writes = [];
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("the stream batcher", () => {
  it("writes the newest value of each message once per interval, at the next drawn frame", () => {
    const f = frames();
    const batcher = createStreamBatcher(write, BATCH_INTERVAL_MS, f.wait);
    batcher.update("chat", "m1", "a");
    batcher.update("chat", "m1", "ab");
    batcher.update("chat", "m2", "x");
    vi.advanceTimersByTime(BATCH_INTERVAL_MS);
    expect(writes).toEqual([]);
    // Pieces that arrive while the frame is awaited join the same write.
    batcher.update("chat", "m1", "abc");
    expect(batcher.peek("m1")).toBe("abc");
    f.draw();
    expect(writes).toEqual([{ m1: "abc", m2: "x" }]);
    vi.advanceTimersByTime(10 * BATCH_INTERVAL_MS);
    f.draw();
    expect(writes).toHaveLength(1);
  });

  it("flush writes at once and drops the awaited frame", () => {
    const f = frames();
    const batcher = createStreamBatcher(write, BATCH_INTERVAL_MS, f.wait);
    batcher.update("chat", "m1", "a");
    vi.advanceTimersByTime(BATCH_INTERVAL_MS);
    batcher.flush();
    expect(writes).toEqual([{ m1: "a" }]);
    expect(f.state.cancelled).toBe(1);
    batcher.update("chat", "m1", "ab");
    vi.advanceTimersByTime(BATCH_INTERVAL_MS);
    f.draw();
    expect(writes).toEqual([{ m1: "a" }, { m1: "ab" }]);
  });

  it("keeps writing while no frames are drawn (a hidden window)", () => {
    const f = frames();
    f.state.hidden = true;
    const batcher = createStreamBatcher(write, BATCH_INTERVAL_MS, f.wait);
    for (const text of ["a", "ab", "abc"]) {
      batcher.update("chat", "m1", text);
      vi.advanceTimersByTime(BATCH_INTERVAL_MS);
    }
    expect(writes).toEqual([{ m1: "a" }, { m1: "ab" }, { m1: "abc" }]);
  });
});
