import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createOrderSaver, ORDER_SAVE_DELAY_MS } from "./orderSaver";

describe("saving the sidebar order", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("waits 350 ms after the last change, sends two quick reorders as one, and an unchanged order not at all", () => {
    expect(ORDER_SAVE_DELAY_MS).toBe(350);
    const send = vi.fn(async () => undefined);
    const saver = createOrderSaver(send);
    saver.schedule(["b", "a", "c"]);
    vi.advanceTimersByTime(200);
    saver.schedule(["c", "b", "a"]);
    vi.advanceTimersByTime(349);
    expect(send).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(send.mock.calls).toEqual([[["c", "b", "a"]]]);
    saver.schedule(["c", "b", "a"]);
    vi.advanceTimersByTime(400);
    expect(send).toHaveBeenCalledTimes(1);
    saver.schedule(["a", "b", "c"]);
    saver.flush();
    expect(send).toHaveBeenCalledTimes(2);
  });

  it("only logs a failed save", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const saver = createOrderSaver(async () => Promise.reject(new Error("offline")));
    saver.schedule(["a"]);
    saver.flush();
    await vi.runAllTimersAsync();
    expect(warn).toHaveBeenCalledWith("[Sidebar]", "saving the agent order failed:", expect.any(Error));
  });
});
