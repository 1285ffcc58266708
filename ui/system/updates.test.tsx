import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { api } from "../core/api";
import { resetDeploymentState, useDeploymentStore } from "../core/deployment";
import { useChatStore } from "../core/store";
import { DISMISSED_KEY } from "../core/update/banner";
import { updateFlow } from "../core/update/useUpdateFlow";
import { TamselUpdates } from "./TamselUpdates";
import { UpdateBanner } from "./UpdateBanner";

const settle = () => act(async () => {});
const ready = {
  state: "available",
  installed: "0.4.32",
  latest: "0.5.0",
  installable: true,
  download: { state: "ready", version: "0.5.0" },
  notes_url: "https://example.com/notes",
  checked_at: "2025-03-04T05:06:07Z",
  check: true,
  last_result: null,
  job: null,
};

beforeEach(() => {
  resetDeploymentState();
  updateFlow.store.setState({ phase: "idle", owner: null, version: null, busyNames: [], failure: null, later: null, latest: null });
});
afterEach(() => {
  vi.restoreAllMocks();
});

const banner = () => document.querySelector("[data-update-banner]");
const restartButtons = () => screen.queryAllByRole("button", { name: "Restart to update" }) as HTMLButtonElement[];

describe("the update banner and the Updates block", () => {
  it("offer Restart to update together; starting from one disables both and the question shows only in the starter", async () => {
    vi.spyOn(api, "getTamselUpdate").mockResolvedValue(ready);
    const prepare = vi.spyOn(api, "prepareTamselUpdate").mockResolvedValue({ kind: "busy", busy: ["ana"] });
    useChatStore.setState({ fetchedAgents: [{ id: "ana", slug: "ana", name: "Ana", emoji: "🦉" } as never], agentOverrides: { ana: { name: "Ana the Owl" } } });
    render(
      <>
        <UpdateBanner />
        <TamselUpdates />
      </>,
    );
    await settle();
    expect(banner()?.textContent).toContain("Tamsel 0.5.0 is ready.");
    expect(screen.getByText("Tamsel 0.5.0 is ready.", { selector: "[data-update-status]" })).toBeTruthy();
    expect(restartButtons()).toHaveLength(2);

    fireEvent.click(restartButtons()[1]);
    await settle();
    expect(prepare).toHaveBeenCalledWith("0.5.0", false);
    expect(restartButtons().every((b) => b.disabled)).toBe(true);
    const dialogs = document.querySelectorAll("[data-confirm-dialog]");
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0].textContent).toContain("Still working: Ana the Owl. Restarting now stops what they're doing. What you already sent them is kept.");
    expect(document.querySelector("[data-tamsel-updates] [data-confirm-dialog]")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    expect(document.querySelector("[data-confirm-dialog]")).toBeNull();
    expect(restartButtons().every((b) => !b.disabled)).toBe(true);
  });

  it("Later hides the ready banner until a newer version is ready", async () => {
    const get = vi.spyOn(api, "getTamselUpdate").mockResolvedValue(ready);
    vi.useFakeTimers();
    try {
      render(<UpdateBanner />);
      await act(async () => {});
      fireEvent.click(screen.getByRole("button", { name: "Later" }));
      expect(banner()).toBeNull();
      get.mockResolvedValue({ ...ready, latest: "0.5.1", download: { state: "ready", version: "0.5.1" } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(60_000);
      });
      expect(get).toHaveBeenCalledTimes(2);
      expect(banner()?.textContent).toContain("Tamsel 0.5.1 is ready.");
    } finally {
      vi.useRealTimers();
    }
  });

  it("announces a release this copy cannot install until dismissed; a newer one is announced again", async () => {
    const notHere = { ...ready, installable: false, installable_reason: "not_replaceable", download: null };
    const get = vi.spyOn(api, "getTamselUpdate").mockResolvedValue(notHere);
    const { unmount } = render(<UpdateBanner />);
    await settle();
    expect(banner()?.getAttribute("data-update-banner")).toBe("announce");
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(useChatStore.getState().settingsOpen).toBe(true);
    expect(useChatStore.getState().settingsIntent).toMatchObject({ tab: "system" });
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(banner()).toBeNull();
    expect(localStorage.getItem(DISMISSED_KEY)).toBe("0.5.0");
    unmount();

    get.mockResolvedValue({ ...notHere, latest: "0.5.1" });
    render(<UpdateBanner />);
    await settle();
    expect(banner()?.textContent).toContain("Tamsel 0.5.1 is ready.");
  });

  it("a low-disk failure shows in the block but not as a banner", async () => {
    const failed = {
      ...ready,
      download: null,
      last_result: { state: "failed", version: "0.5.0", from_version: "0.4.32", reason: "low_disk", finished_at: "T" },
    };
    vi.spyOn(api, "getTamselUpdate").mockResolvedValue(failed);
    render(
      <>
        <UpdateBanner />
        <TamselUpdates />
      </>,
    );
    await settle();
    expect(banner()).toBeNull();
    expect(document.querySelector("[data-update-outcome]")?.textContent).toBe(
      "The update to 0.5.0 couldn't be installed, so nothing changed. There wasn't enough free disk space.",
    );
  });

  it("in a hosted workspace neither shows and nothing is asked", async () => {
    useDeploymentStore.getState().update({ deployment: "hosted" });
    const get = vi.spyOn(api, "getTamselUpdate").mockResolvedValue(ready);
    render(<UpdateBanner />);
    await settle();
    expect(banner()).toBeNull();
    expect(get).not.toHaveBeenCalled();
  });

  it("the block: check, a failed check, the notes link, automatic checking and its last-checked line", async () => {
    vi.spyOn(api, "getTamselUpdate").mockResolvedValue({ state: "unknown", reason: "not_checked_yet", check: true, checked_at: null });
    const check = vi.spyOn(api, "checkTamselUpdate").mockResolvedValue({ ...ready, state: "up_to_date", latest: "0.4.32" });
    const setCheck = vi.spyOn(api, "setTamselUpdateCheck").mockResolvedValue({ ...ready, state: "up_to_date", check: false });
    render(<TamselUpdates />);
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeTruthy();
    expect(document.querySelector("[data-update-status]")).toBeNull();
    await settle();
    const status = () => document.querySelector("[data-update-status]")?.textContent;
    expect(status()).toBe("Not checked yet.");
    expect(document.querySelector("[data-update-checked]")?.textContent).toBe("Not checked yet");

    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(screen.getByRole("button", { name: "Checking…" })).toHaveProperty("disabled", true);
    await settle();
    expect(status()).toBe("You're up to date. What's new");
    expect(document.querySelector("[data-update-checked]")?.textContent).toMatch(/^Last checked: /);

    check.mockResolvedValue(null);
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await settle();
    expect(status()).toBe("Couldn't check for updates right now.");
    // The last state received still says when it was checked.
    expect(document.querySelector("[data-update-checked]")?.textContent).toMatch(/^Last checked: /);

    fireEvent.click(document.querySelector("[data-update-auto]") as HTMLInputElement);
    await settle();
    expect(setCheck).toHaveBeenCalledWith(false);
    expect((document.querySelector("[data-update-auto]") as HTMLInputElement).checked).toBe(false);
  });

  it("the block offers Try again after a rolled-back installation and says when the download could not start", async () => {
    const rolledBack = {
      ...ready,
      download: { state: "failed", version: "0.5.0", reason: "rolled_back" },
      last_result: { state: "rolled_back", version: "0.5.0", from_version: "0.4.32", reason: "agents_missing", finished_at: "T", retry: false },
    };
    vi.spyOn(api, "getTamselUpdate").mockResolvedValue(rolledBack);
    const retry = vi.spyOn(api, "retryTamselUpdate").mockResolvedValue(null);
    render(<TamselUpdates />);
    await settle();
    expect(document.querySelector("[data-update-outcome]")?.textContent).toBe(
      "The update to 0.5.0 didn't work, so Tamsel went back to 0.4.32. Some agents didn't start on the new version.",
    );
    expect(document.querySelector("[data-update-explanation]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(retry).toHaveBeenCalledWith("0.5.0");
    expect(screen.getByRole("alert").textContent).toBe("Couldn't start the download. Try again in a moment.");
  });
});
