import { afterEach, describe, expect, it, vi } from "vitest";
import { isWindowActive, subscribeWindowActivity, watchWindowActivity } from "./windowActivity";

describe("window activity", () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("marks the page inactive while the window is in the background or hidden, so endless animations rest", () => {
    vi.useFakeTimers();
    let focused = true;
    let visibility: DocumentVisibilityState = "visible";
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    stop = watchWindowActivity();
    const heard = vi.fn();
    const unsubscribe = subscribeWindowActivity(heard);
    const root = document.documentElement;
    expect(root.hasAttribute("data-window-inactive")).toBe(false);

    focused = false;
    window.dispatchEvent(new Event("blur"));
    vi.advanceTimersByTime(0);
    expect(root.hasAttribute("data-window-inactive")).toBe(true);
    expect(isWindowActive()).toBe(false);

    focused = true;
    window.dispatchEvent(new Event("focus"));
    expect(root.hasAttribute("data-window-inactive")).toBe(false);

    visibility = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(root.hasAttribute("data-window-inactive")).toBe(true);
    expect(heard).toHaveBeenCalledTimes(3);
    unsubscribe();
  });
});
