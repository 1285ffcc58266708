import { describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../core/store";
import { warmUpMessageViews } from "./warmUp";

describe("warmUpMessageViews", () => {
  it("draws the message views off the page once and leaves the page, the store and the log as they were", () => {
    document.body.innerHTML = '<div id="root"><p>the app</p></div>';
    const before = document.body.innerHTML;
    const state = useChatStore.getState();
    const errors = vi.spyOn(console, "error");
    const warnings = vi.spyOn(console, "warn");
    const appended = vi.spyOn(Node.prototype, "appendChild");
    warmUpMessageViews();
    expect(appended).toHaveBeenCalled();
    const drawn = appended.mock.calls.length;
    warmUpMessageViews();
    expect(appended.mock.calls.length).toBe(drawn);
    expect(document.body.innerHTML).toBe(before);
    expect(useChatStore.getState()).toBe(state);
    expect(errors).not.toHaveBeenCalled();
    expect(warnings).not.toHaveBeenCalled();
    vi.restoreAllMocks();
  });
});
