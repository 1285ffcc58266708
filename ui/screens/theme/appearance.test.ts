import { afterEach, describe, expect, it, vi } from "vitest";
import { applyAppearance, APPEARANCE_KEY } from "./appearance";

function fakeMedia(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return {
    set(next: boolean) {
      query.matches = next;
      listeners.forEach((fn) => fn());
    },
    listeners,
  };
}

afterEach(() => {
  delete window.__TAMSEL__;
});

describe("applyAppearance", () => {
  it.each([
    ["vulcan", false, "vulcan", "dark", "#17131a"],
    ["day", true, "light", "light", "#faf9f7"],
    ["system", true, "vulcan", null, "#17131a"],
    ["system", false, "light", null, "#faf9f7"],
  ] as const)("%s (desktop dark: %s) → %s", async (appearance, dark, theme, windowTheme, background) => {
    fakeMedia(dark);
    const invoke = vi.fn(async () => null);
    window.__TAMSEL__ = { invoke };
    const stop = applyAppearance(appearance);
    expect(localStorage.getItem(APPEARANCE_KEY)).toBe(appearance);
    expect(document.documentElement.dataset.theme).toBe(theme);
    expect(invoke).toHaveBeenCalledWith("window:set_theme", { theme: windowTheme });
    expect(invoke).toHaveBeenCalledWith("window:set_background", { color: background });
    stop();
  });

  it("follows the desktop only while the choice is system", () => {
    const media = fakeMedia(true);
    const stop = applyAppearance("system");
    media.set(false);
    expect(document.documentElement.dataset.theme).toBe("light");
    stop();
    expect(media.listeners.size).toBe(0);
    applyAppearance("vulcan");
    media.set(false);
    expect(document.documentElement.dataset.theme).toBe("vulcan");
  });

  it("only logs a window call that fails", async () => {
    fakeMedia(true);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    window.__TAMSEL__ = { invoke: vi.fn(async () => Promise.reject(new Error("not granted"))) };
    expect(() => applyAppearance("day")).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    expect(warn.mock.calls.map((c) => [c[0], c[1], (c[2] as Error).message]).sort()).toEqual([
      ["[appearance]", "window background failed:", "not granted"],
      ["[appearance]", "window theme failed:", "not granted"],
    ]);
    expect(document.documentElement.dataset.theme).toBe("light");
  });
});
