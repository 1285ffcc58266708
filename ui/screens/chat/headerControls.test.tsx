import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { api } from "../../core/api";
import { resetDeploymentState } from "../../core/deployment";
import { noteRunsOn, useRunsOnStore } from "../../core/settings/runsOn";
import { useChatStore } from "../../core/store";
import { resetRanModelSeeds } from "../settings/useRanModels";
import { HeaderQuickControls } from "./HeaderControls";

const settle = () => act(async () => {});
const pill = () => document.querySelector("[data-model-pill]") as HTMLElement | null;

beforeEach(() => {
  resetDeploymentState();
  resetRanModelSeeds();
  useRunsOnStore.setState({ bySlug: {} });
  useChatStore.setState({ agentModel: {}, agentEffort: {}, agentEngine: {}, agentPermissionMode: {}, agentRanModels: {}, settingsOpen: false, settingsIntent: null });
  vi.spyOn(api, "getAgentConfig").mockResolvedValue({ engine: "claude", claude: { model: "opus", effort: "high" } });
  vi.spyOn(api, "getRanModels").mockResolvedValue([]);
  vi.spyOn(api, "getPermissionMode").mockResolvedValue({ permission_mode: "default" });
});

afterEach(() => vi.restoreAllMocks());

describe("the header's model pill names what the agent really runs on", () => {
  it("says Demo for the demo engine, offers no Claude effort, and opens AI providers", async () => {
    noteRunsOn([{ slug: "ana", runs_on: { provider: "demo", model: "demo" } }]);
    render(<HeaderQuickControls agent="ana" agentName="Ana" />);
    await settle();
    expect(pill()?.textContent).toBe("◇ Demo");
    expect(document.querySelector("[data-effort-pill]")).toBeNull();
    fireEvent.click(pill()!);
    expect(useChatStore.getState().settingsOpen).toBe(true);
    expect(useChatStore.getState().settingsIntent).toEqual({ tab: "providers" });
  });

  it("follows the roster from Claude Code to the local model server and back", async () => {
    noteRunsOn([{ slug: "ana", runs_on: { provider: "claude_code", model: "opus" } }]);
    render(<HeaderQuickControls agent="ana" agentName="Ana" />);
    await settle();
    expect(pill()?.textContent).toBe("◇ Opus");
    expect(document.querySelector("[data-effort-pill]")?.textContent).toBe("Effort High");

    act(() => noteRunsOn([{ slug: "ana", runs_on: { provider: "local_server", model: "qwen2.5-7b" } }]));
    expect(pill()?.textContent).toBe("◇ qwen2.5-7b");
    expect(pill()?.title).toContain("Local model server: qwen2.5-7b");
    expect(document.querySelector("[data-effort-pill]")).toBeNull();

    act(() => noteRunsOn([{ slug: "ana", runs_on: { provider: "claude_code", model: "opus" } }]));
    expect(pill()?.textContent).toBe("◇ Opus");
  });

  it("shows a ChatGPT agent that only the demo engine answers as Demo, not its played models", async () => {
    useChatStore.setState({ agentEngine: { ana: "codex" } });
    const models = vi.spyOn(api, "getRuntimeModels").mockReturnValue(new Promise(() => {}));
    noteRunsOn([{ slug: "ana", runs_on: { provider: "demo", model: "demo" } }]);
    render(<HeaderQuickControls agent="ana" agentName="Ana" />);
    await settle();
    expect(pill()?.textContent).toBe("◇ Demo");
    expect(models).not.toHaveBeenCalled();
  });
});

describe("the header's pop-up menus", () => {
  it("are menus of radio choices that open on the ticked one, move with the arrows and give the focus back to the pill", async () => {
    noteRunsOn([{ slug: "ana", runs_on: { provider: "claude_code", model: "opus" } }]);
    const { getByRole } = render(<HeaderQuickControls agent="ana" agentName="Ana" />);
    await settle();
    const posture = document.querySelector("[data-posture-pill]") as HTMLElement;
    posture.focus();
    fireEvent.click(posture);
    const menu = getByRole("menu", { name: "What Ana may do without asking" });
    const focused = () => document.activeElement as HTMLElement;
    expect(focused().getAttribute("role")).toBe("menuitemradio");
    expect(focused().getAttribute("aria-checked")).toBe("true");
    const first = focused();
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(focused()).not.toBe(first);
    expect(focused().getAttribute("role")).toBe("menuitemradio");
    fireEvent.keyDown(focused(), { key: "Escape" });
    expect(document.querySelector("[data-header-menu]")).toBeNull();
    expect(focused()).toBe(posture);
  });
});
