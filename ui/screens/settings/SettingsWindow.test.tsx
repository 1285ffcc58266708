import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../avatar/sounds");

const crash = vi.hoisted(() => ({ on: false }));
vi.mock("./GeneralTab", () => ({
  GeneralTab: ({ agentId }: { agentId: string }) => {
    if (crash.on) throw new Error("boom");
    return (
      <div data-general-tab>
        general of {agentId}
        <button type="button">Delete</button>
      </div>
    );
  },
}));

// One tab can be made to lack its panel, to see what a tab without one shows.
const noPanel = vi.hoisted(() => ({ tab: "" }));
vi.mock("./panels", async (importOriginal) => {
  const real = await importOriginal<typeof import("./panels")>();
  return { ...real, panelFor: (tab: string) => (tab === noPanel.tab ? null : real.panelFor(tab)) };
});

import { api } from "../../core/api";
import { resetDeploymentState, useDeploymentStore } from "../../core/deployment";
import { settingsChain } from "../../core/settings/saveChain";
import { useChatStore } from "../../core/store";
import type { AgentRecord } from "../../core/store/types";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { SettingsWindow } from "./SettingsWindow";

const record = (id: string, name: string): AgentRecord => ({
  id,
  slug: id,
  name,
  emoji: "🌱",
  configLoaded: true,
  status: "running",
  directory: `/d/${id}`,
  hidden: false,
  mainHumanOnTelegram: false,
});

const S = () => useChatStore.getState();
const title = () => document.querySelector("[data-settings-title]")?.textContent;
const settle = () => act(async () => {});

beforeEach(() => {
  crash.on = false;
  noPanel.tab = "";
  resetDeploymentState();
  useChatStore.setState({
    fetchedAgents: [record("ana", "Ana"), record("bo", "Bo"), record("cy", "Cy")],
    agentOrder: ["bo", "ana"],
    agentOverrides: { cy: { name: "Cyrus" } },
    activeAgentId: "ana",
    devMode: false,
    settingsOpen: false,
    settingsIntent: null,
    settingsLastTab: "providers",
  });
  vi.spyOn(api, "getAgentConfigErrors").mockResolvedValue({ config_errors: [] });
  vi.spyOn(api, "getAgentConfig").mockResolvedValue({});
  vi.spyOn(api, "getSoul").mockReturnValue(new Promise(() => {}));
  vi.spyOn(api, "getAuthState").mockReturnValue(new Promise(() => {}));
  vi.spyOn(api, "getPermissionMode").mockReturnValue(new Promise(() => {}));
  vi.spyOn(api, "getClaudeUpdateCheck").mockReturnValue(new Promise(() => {}));
  vi.spyOn(api, "listSecrets").mockReturnValue(new Promise(() => {}));
  vi.spyOn(api, "getUsage").mockReturnValue(new Promise(() => {}));
  vi.spyOn(api, "getPromptSections").mockReturnValue(new Promise(() => {}));
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function open(intent?: { tab: string; scopeAgentId?: string }) {
  act(() => S().openSettings(intent));
}

describe("the settings window", () => {
  it.each([
    [{ tab: "soul", scopeAgentId: "bo" }, "Personality", "personality"],
    [{ tab: "prompt" }, "General", "general"],
    [{ tab: "no-such-tab" }, "AI providers", "providers"],
    [{ tab: "updates" }, "Appearance & updates", "system"],
  ])("opens %j on %s and remembers it", async (intent, shown, key) => {
    render(<SettingsWindow />);
    open(intent);
    await settle();
    expect(title()).toBe(shown);
    expect(S().settingsIntent).toBeNull();
    expect(S().settingsLastTab).toBe(key);
  });

  it("opens on the last tab and the active agent without an intent, and switches tabs and agents", async () => {
    useChatStore.setState({ settingsLastTab: "general" });
    render(<SettingsWindow />);
    open();
    await settle();
    expect(screen.getByText("general of ana")).toBeTruthy();
    const picker = screen.getByLabelText("Configuring") as HTMLSelectElement;
    // Sidebar order first, then the rest, with local names.
    expect([...picker.options].map((o) => o.textContent)).toEqual(["Bo", "Ana", "Cyrus"]);
    fireEvent.change(picker, { target: { value: "bo" } });
    expect(screen.getByText("general of bo")).toBeTruthy();
    expect(document.querySelector(".st-nav-heading")?.parentElement?.nextElementSibling?.textContent).toContain("Bo");
    fireEvent.click(document.querySelector('[data-settings-nav="system"]')!);
    expect(title()).toBe("Appearance & updates");
    expect(S().settingsLastTab).toBe("system");
    fireEvent.click(document.querySelector('[data-settings-nav="model"]')!);
    expect(title()).toBe("Model & memory");
    expect(screen.getByText("Which AI model Bo uses, how hard it thinks, what it may spend and what it remembers.")).toBeTruthy();
  });

  it("falls back to the active agent for a scope that names no agent", async () => {
    render(<SettingsWindow />);
    open({ tab: "general", scopeAgentId: "deleted" });
    await settle();
    expect(screen.getByText("general of ana")).toBeTruthy();
  });

  it("moves from Prompt sections to General when developer mode goes off, and hides hosted-only tabs", async () => {
    useChatStore.setState({ devMode: true });
    render(<SettingsWindow />);
    open({ tab: "sections" });
    await settle();
    expect(title()).toBe("Prompt sections");
    act(() => S().setDevMode(false));
    expect(title()).toBe("General");
    expect(document.querySelector('[data-settings-nav="prompt"]')).toBeNull();
    expect(document.querySelector('[data-settings-nav="apps"]')).toBeTruthy();
    act(() => useDeploymentStore.getState().update({ deployment: "hosted" }));
    expect(document.querySelector('[data-settings-nav="apps"]')).toBeNull();
    expect(document.querySelector('[data-settings-nav="system"]')?.textContent).toBe("Appearance & about");
  });

  it("shows later tabs by title with a plain line, never blank", async () => {
    noPanel.tab = "skills";
    render(<SettingsWindow />);
    open({ tab: "skills" });
    await settle();
    expect(title()).toBe("Skills");
    expect(screen.getByText("Coming in a later version.")).toBeTruthy();
  });

  it("keeps a crashed panel to itself, tries again, and starts afresh on another agent", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    crash.on = true;
    render(<SettingsWindow />);
    open({ tab: "general" });
    await settle();
    expect(screen.getByText("Something went wrong.")).toBeTruthy();
    expect(error.mock.calls.some((c) => c[0] === "Settings tab crashed:")).toBe(true);
    crash.on = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("general of ana")).toBeTruthy();
    crash.on = true;
    fireEvent.change(screen.getByLabelText("Configuring"), { target: { value: "bo" } });
    expect(screen.getByText("Something went wrong.")).toBeTruthy();
    crash.on = false;
    fireEvent.change(screen.getByLabelText("Configuring"), { target: { value: "cy" } });
    expect(screen.getByText("general of cy")).toBeTruthy();
  });

  it("closes on Escape, but Escape in a dialog over it closes only that dialog", async () => {
    function WithNested() {
      return (
        <>
          <SettingsWindow />
          <ConfirmDialog title="Sure?" body="" confirmLabel="Yes" onConfirm={() => {}} onCancel={() => nested.close()} />
        </>
      );
    }
    const nested = { close: vi.fn() };
    const { rerender } = render(<WithNested />);
    open({ tab: "general" });
    await settle();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(nested.close).toHaveBeenCalledTimes(1);
    expect(S().settingsOpen).toBe(true);
    rerender(<SettingsWindow />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(S().settingsOpen).toBe(false);
  });

  it("turns the navigation into one select on a narrow window", async () => {
    vi.stubGlobal(
      "matchMedia",
      (query: string) => ({ matches: query === "(max-width: 760px)", media: query, addEventListener: () => {}, removeEventListener: () => {} }) as unknown as MediaQueryList,
    );
    render(<SettingsWindow />);
    open({ tab: "general", scopeAgentId: "bo" });
    await settle();
    const select = screen.getByLabelText("Settings section") as HTMLSelectElement;
    expect([...select.querySelectorAll("optgroup")].map((g) => g.label)).toEqual(["Tamsel", "Bo"]);
    fireEvent.change(select, { target: { value: "keys" } });
    expect(title()).toBe("API keys");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(S().settingsOpen).toBe(false);
  });

  it("tells about ignored settings, with details, and looks again after a save", async () => {
    const errors = vi.spyOn(api, "getAgentConfigErrors").mockResolvedValue({
      config_errors: [
        { field: "claude.limit_fallback_mode", reason: "must be off, ask or auto", effect: "the plan-limit fallback stays off" },
        { field: "busy_mode.desktop", reason: "Must be steer!", effect: "Messages are steered." },
      ],
    });
    render(<SettingsWindow />);
    open({ tab: "general", scopeAgentId: "bo" });
    await settle();
    const notice = document.querySelector("[data-config-problems]") as HTMLElement;
    expect(notice.textContent).toContain("2 settings in Bo's quor.yaml were ignored.");
    fireEvent.click(within(notice).getByRole("button", { name: "Show details" }));
    expect([...notice.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "claude.limit_fallback_mode — must be off, ask or auto. the plan-limit fallback stays off.",
      "busy_mode.desktop — Must be steer! Messages are steered.",
    ]);
    errors.mockResolvedValue({ config_errors: [{ field: "x", reason: "y" }] });
    await act(async () => settingsChain.announce("bo", null));
    expect(notice.textContent).toContain("1 setting in Bo's quor.yaml was ignored.");
    errors.mockRejectedValue(new Error("500: down"));
    await act(async () => settingsChain.announce("bo", null));
    expect(document.querySelector("[data-config-problems]")).toBeNull();
  });
});
