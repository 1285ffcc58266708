// Benchmark (run by `make bench`, never by the test suites): 10,000 streamed
// text pieces into one chat that already holds 500 messages, fed to the
// controller one socket message at a time, as fast as the event loop allows.
// Prints store updates per second, main-thread time per 1,000 pieces (first
// and last side by side) and heap growth.

import { performance } from "node:perf_hooks";
import { test } from "vitest";
import { useChatStore } from "../store";
import type { Message } from "../store/types";
import { ChatController } from "./controller";
import { appChatStore } from "./deps";
import { fakeApi, harness } from "./fakes";

const FRAMES = Number(process.env.UI_BENCH_FRAMES ?? 10_000);
const EARLIER_MESSAGES = Number(process.env.UI_BENCH_EARLIER ?? 500);
const WINDOW = 1_000;
const WARM_UP = 2_000;
const PACED_FRAMES = 2_000;

// A storage that keeps text in memory, so the debounced saves do their real work.
class MemoryStorage {
  private data = new Map<string, string>();
  get length() {
    return this.data.size;
  }
  clear() {
    this.data.clear();
  }
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  key(i: number) {
    return [...this.data.keys()][i] ?? null;
  }
  removeItem(k: string) {
    this.data.delete(k);
  }
  setItem(k: string, v: string) {
    this.data.set(k, String(v));
  }
}

const WORDS = ["The", "daemon", "streams", "text", "in", "small", "pieces;", "each", "one", "is", "a", "word", "or", "two."];

function piece(i: number): string {
  if (i % 97 === 96) return "\n\n";
  if (i % 41 === 40) return "\n| a | b |";
  const w = WORDS[i % WORDS.length];
  return i % 13 === 0 ? ` ${w} ${WORDS[(i * 7) % WORDS.length]}` : ` ${w}`;
}

function earlierMessages(n: number): Message[] {
  const out: Message[] = [];
  for (let i = 0; i < n; i++) {
    out.push({
      id: `earlier_${i}`,
      role: i % 2 === 0 ? "user" : "assistant",
      content: `Earlier message ${i}: ${"lorem ipsum dolor sit amet ".repeat(8)}`,
      timestamp: new Date(Date.UTC(2024, 0, 1) + i * 1000),
    });
  }
  return out;
}

const yieldToLoop = () => new Promise<void>((resolve) => setImmediate(resolve));

function gc() {
  (globalThis as { gc?: () => void }).gc?.();
}

test("streaming into a long chat", async () => {
  (globalThis as { localStorage?: unknown }).localStorage = new MemoryStorage();
  const api = fakeApi();
  // The page's own store, saved to the in-memory storage above, as in the app.
  const h = harness(api, { store: appChatStore });
  const controller = new ChatController(h.deps);
  await controller.start();
  await yieldToLoop();
  const socket = h.socket("ana");
  socket.open();
  await yieldToLoop();
  useChatStore.setState((s) => ({ agentMessages: { ...s.agentMessages, ana: [...earlierMessages(EARLIER_MESSAGES), ...(s.agentMessages.ana ?? [])] } }));
  // Warm the code paths up first, so the first measured window is not mostly compilation.
  await controller.handleSend("Warm up.", "ana");
  for (let i = 0; i < WARM_UP; i++) {
    socket.frame({ event_type: "TextDelta", text: piece(i), turn_id: "warm" });
    await yieldToLoop();
  }
  socket.frame({ type: "turn_result", turn_id: "warm", response: "" });
  await controller.handleSend("Write me something long.", "ana");

  let storeUpdates = 0;
  const unsubscribe = useChatStore.subscribe(() => storeUpdates++);
  // Batched writes go through the store's setState; count them and time them.
  let batchWrites = 0;
  let batchMs = 0;
  const originalSetState = useChatStore.setState;
  useChatStore.setState = ((...args: Parameters<typeof originalSetState>) => {
    const t0 = performance.now();
    originalSetState(...args);
    batchMs += performance.now() - t0;
    batchWrites++;
  }) as typeof originalSetState;

  gc();
  const heapBefore = process.memoryUsage().heapUsed;
  const windows: { handlerMs: number; activeMs: number; wallMs: number; batchMs: number }[] = [];
  let handlerMs = 0;
  let windowBatchStart = 0;
  let elu = performance.eventLoopUtilization();
  let windowStart = performance.now();
  const started = windowStart;

  for (let i = 0; i < FRAMES; i++) {
    const frame = { event_type: "TextDelta", text: piece(i), turn_id: "t1" };
    const t0 = performance.now();
    socket.frame(frame);
    handlerMs += performance.now() - t0;
    await yieldToLoop();
    if ((i + 1) % WINDOW === 0) {
      const now = performance.now();
      const used = performance.eventLoopUtilization(elu);
      windows.push({ handlerMs, activeMs: used.active, wallMs: now - windowStart, batchMs: batchMs - windowBatchStart });
      handlerMs = 0;
      windowBatchStart = batchMs;
      elu = performance.eventLoopUtilization();
      windowStart = now;
    }
  }
  const feedMs = performance.now() - started;
  const updatesDuringFeed = storeUpdates;
  const writesDuringFeed = batchWrites;

  // A steadier stream (one piece per millisecond for about two seconds): the
  // batchers, not the frame rate, decide how often the store changes.
  const pacedWritesBefore = batchWrites;
  const pacedUpdatesBefore = storeUpdates;
  const pacedStart = performance.now();
  for (let i = 0; i < PACED_FRAMES; i++) {
    socket.frame({ event_type: "TextDelta", text: piece(i), turn_id: "t1" });
    await new Promise((r) => setTimeout(r, 1));
  }
  const pacedSeconds = (performance.now() - pacedStart) / 1000;
  const pacedWrites = batchWrites - pacedWritesBefore;
  const pacedUpdates = storeUpdates - pacedUpdatesBefore;

  socket.frame({ type: "turn_result", turn_id: "t1", response: "" });
  await new Promise((r) => setTimeout(r, 1100));
  gc();
  const heapAfter = process.memoryUsage().heapUsed;
  useChatStore.setState = originalSetState;
  unsubscribe();

  const reply = useChatStore.getState().agentMessages.ana.find((m) => m.turnId === "t1");
  const seconds = feedMs / 1000;
  const f = (n: number) => n.toFixed(2).padStart(8);
  const lines = [
    "",
    `ui-core streaming benchmark: ${FRAMES} TextDelta frames into a chat with ${EARLIER_MESSAGES} earlier messages (after ${WARM_UP} warm-up frames)`,
    `  feed time                     ${feedMs.toFixed(0)} ms (one socket message per event-loop turn)`,
    `  store updates                 ${updatesDuringFeed} in all, ${(updatesDuringFeed / seconds).toFixed(1)} per second`,
    `  batched store writes          ${writesDuringFeed}, ${(writesDuringFeed / seconds).toFixed(1)} per second (limit: 20 per second per batcher)`,
    `  paced stream                  ${PACED_FRAMES} frames in ${pacedSeconds.toFixed(2)} s: ${(pacedUpdates / pacedSeconds).toFixed(1)} store updates and ${(pacedWrites / pacedSeconds).toFixed(1)} batched writes per second`,
    `  heap growth                   ${((heapAfter - heapBefore) / 1024 / 1024).toFixed(2)} MiB${(globalThis as { gc?: unknown }).gc ? "" : " (no forced GC available)"}`,
    `  streamed reply                ${reply?.content.length ?? 0} characters, streaming ${reply?.streaming}`,
    "",
    "  per 1,000 frames             handlers  batch writes  event loop busy     wall",
    ...windows.map(
      (w, i) =>
        `  frames ${String(i * WINDOW + 1).padStart(5)}-${String((i + 1) * WINDOW).padEnd(6)}      ${f(w.handlerMs)} ms ${f(w.batchMs)} ms ${f(w.activeMs)} ms ${f(w.wallMs)} ms`,
    ),
    "",
    `  first vs last 1,000 frames: handlers ${windows[0].handlerMs.toFixed(2)} ms vs ${windows[windows.length - 1].handlerMs.toFixed(2)} ms; ` +
      `event loop busy ${windows[0].activeMs.toFixed(2)} ms vs ${windows[windows.length - 1].activeMs.toFixed(2)} ms`,
    "",
  ];
  process.stdout.write(lines.join("\n") + "\n");
  controller.stop();
}, 600_000);
