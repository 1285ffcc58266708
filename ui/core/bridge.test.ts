import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderHook, waitFor } from "@testing-library/react";
import {
  FALLBACK_APP_VERSION,
  NOT_IN_SHELL,
  appVersion,
  chooseFolder,
  invoke,
  isDesktopShell,
  openExternalUrl,
  setWindowBackground,
  useLocalBackend,
} from "./bridge";
import { backendHealth, openInEditor, restartBackend } from "./api/native";
import { fakeBridge, removeBridge } from "./testing/fakeFetch";

const here = dirname(fileURLToPath(import.meta.url));

afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

describe("inside or outside the shell", () => {
  it("knows the shell by its bridge object alone", () => {
    expect(isDesktopShell()).toBe(false);
    fakeBridge(() => null);
    expect(isDesktopShell()).toBe(true);
    window.__TAMSEL__ = {} as never;
    expect(isDesktopShell()).toBe(false);
  });

  it("native calls fail with a clear text outside the shell and turn string rejections into Errors", async () => {
    await expect(invoke("backend_health")).rejects.toThrow(NOT_IN_SHELL);
    window.__TAMSEL__ = { invoke: () => Promise.reject("not supported here") };
    const err = await invoke("install_update", { version: "1" }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe("not supported here");
  });

  it("passes shell operations by their agreed names", async () => {
    const bridge = fakeBridge((command) => (command === "dialog:choose_folder" ? "/home/me/backup" : "0.5.1"));
    await expect(chooseFolder("Choose a backup folder for Scout")).resolves.toBe("/home/me/backup");
    await expect(appVersion()).resolves.toBe("0.5.1");
    expect(bridge.mock.calls).toEqual([
      ["dialog:choose_folder", { title: "Choose a backup folder for Scout" }],
      ["app:version", undefined],
    ]);
    fakeBridge(() => null);
    await expect(chooseFolder("t")).resolves.toBeNull();
    await expect(setWindowBackground("red")).rejects.toThrow(/#RRGGBB/);
  });

  it("shows the repository's VERSION outside the shell, and the interface names no other version", async () => {
    const version = readFileSync(join(here, "../../VERSION"), "utf8").trim();
    expect(version).toMatch(/^\d+\.\d+\.\d+$/);
    await expect(appVersion()).resolves.toBe(version);
    expect(FALLBACK_APP_VERSION).toBe(version);
    const pkg = JSON.parse(readFileSync(join(here, "../package.json"), "utf8")) as { version?: string };
    expect(pkg.version ?? version).toBe(version);
  });
});

describe("openExternalUrl", () => {
  it.each(["https://example.com/a", "mailto:me@example.com"])("inside the shell hands %s to the opener", async (url) => {
    const bridge = fakeBridge(() => null);
    await expect(openExternalUrl(url)).resolves.toBe(true);
    expect(bridge).toHaveBeenCalledWith("opener:open_url", { url });
  });

  it("inside the shell answers false and warns when the opener fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fakeBridge(() => {
      throw new Error("no handler");
    });
    await expect(openExternalUrl("https://example.com")).resolves.toBe(false);
    expect(warn.mock.calls[0][0]).toBe("openExternalUrl failed");
  });

  it("outside the shell opens a new browsing context without opener or referrer", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await expect(openExternalUrl("https://example.com/x")).resolves.toBe(true);
    expect(open).toHaveBeenCalledWith("https://example.com/x", "_blank", "noopener,noreferrer");
    open.mockImplementation(() => {
      throw new Error("blocked");
    });
    await expect(openExternalUrl("https://example.com/x")).resolves.toBe(false);
  });

  it.each(["javascript:alert(1)", "file:///etc/passwd", "tamsel://localhost/home/", "not a url", ""])(
    "refuses %j everywhere",
    async (url) => {
      vi.spyOn(console, "warn").mockImplementation(() => {});
      const open = vi.spyOn(window, "open").mockReturnValue(null);
      await expect(openExternalUrl(url)).resolves.toBe(false);
      const bridge = fakeBridge(() => null);
      await expect(openExternalUrl(url)).resolves.toBe(false);
      expect(open).not.toHaveBeenCalled();
      expect(bridge).not.toHaveBeenCalled();
    },
  );
});

describe("useLocalBackend", () => {
  it("is false at once in a plain browser", () => {
    expect(renderHook(() => useLocalBackend()).result.current).toBe(false);
  });

  it.each([
    [true, true],
    [false, false],
    ["yes", true],
    [null, false],
  ])("inside the shell follows backend_is_local answering %j", async (answer, want) => {
    const bridge = fakeBridge(() => answer);
    const { result } = renderHook(() => useLocalBackend());
    await waitFor(() => expect(result.current).toBe(want));
    expect(bridge).toHaveBeenCalledWith("backend_is_local", undefined);
    expect(bridge).toHaveBeenCalledTimes(1);
  });

  it("a failed call counts as not local", async () => {
    fakeBridge(() => {
      throw new Error("state missing");
    });
    const { result } = renderHook(() => useLocalBackend());
    await waitFor(() => expect(result.current).toBe(false));
  });
});

describe("the daemon's supervisor through the shell", () => {
  const health = { status: "failed", error: "port 9410 is taken", log_tail: ["a", "b"] };

  it("reads health and restart replies, and null outside the shell", async () => {
    expect(await backendHealth()).toBeNull();
    expect(await restartBackend()).toBeNull();
    const bridge = fakeBridge(() => health);
    expect(await backendHealth()).toEqual(health);
    expect(await restartBackend()).toEqual(health);
    expect(bridge.mock.calls.map((c) => c[0])).toEqual(["backend_health", "restart_backend"]);
  });

  it.each([
    ["a failure", () => {
      throw new Error("x");
    }],
    ["an unknown status", () => ({ status: "sleeping", error: null, log_tail: [] })],
    ["not an object", () => "running"],
  ])("answers null on %s", async (_label, handler) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    fakeBridge(handler);
    expect(await backendHealth()).toBeNull();
  });

  it("openInEditor only logs its failures", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(openInEditor("/x/SKILL.md")).resolves.toBe(false);
    expect(warn.mock.calls[0].join(" ")).toMatch(/^\[openInEditor\] runs outside the desktop application/);
    const bridge = fakeBridge(() => {
      throw new Error("cannot open '/x/SKILL.md': No such file or directory");
    });
    await expect(openInEditor("/x/SKILL.md")).resolves.toBe(false);
    expect(bridge).toHaveBeenCalledWith("open_in_editor", { path: "/x/SKILL.md" });
    expect(warn.mock.calls[1].join(" ")).toBe("[openInEditor] call failed: cannot open '/x/SKILL.md': No such file or directory");
    fakeBridge(() => null);
    await expect(openInEditor("/x/SKILL.md")).resolves.toBe(true);
  });
});
