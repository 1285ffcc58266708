import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../api";
import { loadNotEnforced, readNotEnforced, resetNotEnforced } from "./notEnforced";

afterEach(() => {
  resetNotEnforced();
  vi.restoreAllMocks();
});

describe("the settings this installation does not act on", () => {
  it("keeps only the entries that are lines of text", () => {
    expect(readNotEnforced({ settings: { "tts.enabled": "No voice here.", blank: "  ", odd: 3, none: null } })).toEqual({ "tts.enabled": "No voice here." });
    expect(readNotEnforced({ settings: ["tts.enabled"] })).toEqual({});
    expect(readNotEnforced("nonsense")).toEqual({});
  });

  it("asks the daemon once for every screen, and again after a failure", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const ask = vi.spyOn(api, "getNotEnforced").mockRejectedValueOnce(new Error("offline")).mockResolvedValue({ settings: { browser: "No browser here." } });
    // A failure shows no line, and is not remembered.
    expect(await loadNotEnforced()).toEqual({});
    const [first, second] = await Promise.all([loadNotEnforced(), loadNotEnforced()]);
    expect(first).toEqual({ browser: "No browser here." });
    expect(second).toBe(first);
    expect(await loadNotEnforced()).toBe(first);
    expect(ask).toHaveBeenCalledTimes(2);
  });
});
