import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The window's module stands in for itself: the factory runs when the host first imports it.
const imported = vi.hoisted(() => ({ count: 0 }));
vi.mock("./SettingsWindow", () => {
  imported.count++;
  return { SettingsWindow: () => <div data-settings-window>settings</div> };
});
vi.mock("../../system/ClaudeSignInDialog", () => ({ ClaudeSignInDialog: () => null }));

import { useChatStore } from "../../core/store";
import { SETTINGS_PRELOAD_MS, SettingsHost } from "./SettingsHost";

beforeEach(() => {
  useChatStore.setState({ settingsOpen: false });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("SettingsHost", () => {
  it("loads the window's code once the page has settled, before anyone opens it", async () => {
    vi.useFakeTimers();
    const before = imported.count;
    render(<SettingsHost />);
    await act(() => vi.advanceTimersByTimeAsync(SETTINGS_PRELOAD_MS - 1));
    expect(imported.count).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(imported.count).toBe(before + 1);
    expect(document.querySelector("[data-settings-window]")).toBeNull();
  });

  it("shows the window while the store says it is open, and nothing of it otherwise", async () => {
    render(<SettingsHost />);
    expect(document.querySelector("[data-settings-window]")).toBeNull();
    act(() => useChatStore.setState({ settingsOpen: true }));
    expect(await screen.findByText("settings")).toBeTruthy();
    act(() => useChatStore.setState({ settingsOpen: false }));
    expect(document.querySelector("[data-settings-window]")).toBeNull();
  });
});
