import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { api, ApiError } from "../../core/api";
import type { AgentConfig } from "../../core/api/types";
import { resetDeploymentState } from "../../core/deployment";
import { useChatStore } from "../../core/store";
import { HeaderQuickControls } from "../chat/HeaderControls";
import { EngineModelControls, engineBlockAfter } from "./model/EngineModelControls";
import { ModelTab } from "./model/ModelTab";
import { PermissionModeSection } from "./PermissionsTab";
import { PersonalityTab } from "./PersonalityTab";
import { RestartNotice, restartNoticeText } from "./RestartNotice";
import { resetRanModelSeeds } from "./useRanModels";

const S = () => useChatStore.getState();
const settle = () => act(async () => {});
const props = { agentId: "ana", agentName: "Ana", onScopeChange: () => {} };

/** One quor.yaml on the daemon side, read and written through the catalogue. */
function daemonConfig(initial: AgentConfig, reply: unknown = { reloaded: { changes: [] } }) {
  const state = { doc: structuredClone(initial), puts: [] as Array<{ doc: AgentConfig; description?: string | null; remove?: string[] }> };
  vi.spyOn(api, "getAgentConfig").mockImplementation(async () => structuredClone(state.doc));
  vi.spyOn(api, "putAgentConfig").mockImplementation(async (_id, doc, description, _c, remove) => {
    state.puts.push({ doc, description, remove });
    state.doc = structuredClone(doc);
    return reply as never;
  });
  return state;
}

beforeEach(() => {
  resetDeploymentState();
  resetRanModelSeeds();
  useChatStore.setState({ agentModel: {}, agentEffort: {}, agentEngine: {}, agentPermissionMode: {}, agentRanModels: {}, agentOverrides: {} });
  vi.spyOn(api, "getAuthState").mockResolvedValue({ auth_mode: "subscription" });
  vi.spyOn(api, "getRanModels").mockResolvedValue(["claude-haiku-4-5-20251001"]);
  vi.spyOn(api, "getAgentConfigErrors").mockResolvedValue({ config_errors: [] });
  vi.spyOn(api, "getPermissionMode").mockResolvedValue({ permission_mode: "default" });
  vi.spyOn(api, "getRuntimeModels").mockReturnValue(new Promise(() => {}));
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("Model & memory", () => {
  it("switches the Claude model and the header pill follows, keeping keys it does not know", async () => {
    const daemon = daemonConfig({ engine: "claude", claude: { model: "opus" }, odd: { list: [1, "x"] } });
    render(
      <>
        <HeaderQuickControls agent="ana" agentName="Ana" />
        <ModelTab {...props} />
      </>,
    );
    await settle();
    expect(document.querySelector("[data-model-pill]")?.textContent).toBe("◇ Opus");
    fireEvent.change(screen.getByLabelText("Claude model"), { target: { value: "haiku" } });
    await settle();
    expect(daemon.doc).toEqual({ engine: "claude", claude: { model: "haiku" }, odd: { list: [1, "x"] } });
    expect(daemon.puts[0].description).toBe("Switch Claude model");
    // The run the daemon recorded names the exact version.
    expect(document.querySelector("[data-model-pill]")?.textContent).toBe("◇ Haiku 4.5");
    expect(document.querySelector("[data-ran-model]")?.textContent).toBe(" Last ran as Haiku 4.5 (claude-haiku-4-5-20251001)");
    expect(screen.getByText("Saved.")).toBeTruthy();
  });

  it.each([
    ["$ 12.50", { claude: { max_budget_usd: 12.5 } }, "Set spending cap per reply", []],
    ["", { claude: {} }, "Remove spending cap per reply", ["claude.max_budget_usd"]],
  ])("saves the cap %j", async (typed, expected, description, removed) => {
    const daemon = daemonConfig({ claude: { max_budget_usd: 3 } });
    render(<ModelTab {...props} />);
    await settle();
    const field = document.querySelector("[data-spending-cap]") as HTMLInputElement;
    expect(field.value).toBe("3");
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(daemon.doc).toEqual(expected);
    expect(daemon.puts[0].description).toBe(description);
    expect(daemon.puts[0].remove).toEqual(removed);
  });

  it.each(["0", "-3", "12,5"])("refuses the cap %j and writes nothing", async (typed) => {
    const daemon = daemonConfig({});
    render(<ModelTab {...props} />);
    await settle();
    const field = document.querySelector("[data-spending-cap]") as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.click(document.querySelector("[data-save-cap]")!);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Enter an amount above $0, or leave it empty for no cap.");
    expect(field.value).toBe(typed);
    expect(daemon.puts).toEqual([]);
  });

  it("turns a memory switch off with its description, and refuses to write a Claude block the agent left", async () => {
    const daemon = daemonConfig({ engine: "claude" });
    render(<ModelTab {...props} />);
    await settle();
    fireEvent.click(screen.getByRole("switch", { name: "Remember what its tools found" }));
    await settle();
    expect(daemon.puts[0]).toMatchObject({ description: "Turn off: Remember what its tools found", doc: { lcm: { evidence_enabled: false } } });
    // Meanwhile the agent moved to Gemini elsewhere: the Claude field must not write into its file.
    daemon.doc = { ...daemon.doc, engine: "gemini" };
    fireEvent.change(screen.getByLabelText("Thinking effort"), { target: { value: "high" } });
    await settle();
    expect(screen.getByText("This agent now runs on another runtime. Reopen this page to change it.")).toBeTruthy();
    expect(daemon.puts).toHaveLength(1);
  });

  it("shows the restart notice after a runtime switch whose reload failed, naming the field", async () => {
    useChatStore.setState({ agentEngine: {} });
    vi.spyOn(api, "getAuthState").mockResolvedValue({ auth_mode: "subscription", engines: { codex: { available: true, connected: true } } });
    daemonConfig({ engine: "claude" }, { reloaded: null, reload_failed: true, reload_blocked_by: ["claude.effort"] });
    vi.spyOn(api, "getAgentConfigErrors").mockResolvedValue({ config_errors: [{ field: "claude.effort", reason: "bad", blocks_start: true }] });
    render(<ModelTab {...props} />);
    await settle();
    fireEvent.change(screen.getByLabelText("Agent runtime"), { target: { value: "codex" } });
    fireEvent.click(document.querySelector("[data-save-runtime]")!);
    await settle();
    const notice = document.querySelector("[data-restart-notice]") as HTMLElement;
    expect(notice.textContent).toContain("claude.effort in this agent's quor.yaml has a value Tamsel can't use. Correct it before you restart");
    expect(within(notice).getByRole("button", { name: "Restart" })).toHaveProperty("disabled", true);
    expect(notice.textContent).toContain("Restart is off until claude.effort in quor.yaml is corrected.");
    expect(S().agentEngine.ana).toBe("codex");
  });
});

describe("the restart notice", () => {
  it.each([
    [{ applied: false, restartRequired: true, reloadFailed: true, blockedBy: ["engine", "claude.effort"] }, "These changes are saved but aren't live: engine, claude.effort in this agent's quor.yaml have values Tamsel can't use. Correct them before you restart: until then the agent won't start."],
    [{ applied: false, restartRequired: true, reloadFailed: true, blockedBy: [] }, "Couldn't reach the running agent, so these changes aren't live yet."],
    [{ applied: true, restartRequired: true, reloadFailed: false, blockedBy: [] }, null],
  ])("reads %j", (outcome, text) => {
    expect(restartNoticeText(outcome)).toBe(text);
  });

  it("restarts by stopping and starting, and says when the stop timed out", async () => {
    const outcome = { applied: true, restartRequired: true, reloadFailed: false, blockedBy: [] };
    const stop = vi.spyOn(api, "stopAgent").mockRejectedValueOnce(new ApiError(504, "{}")).mockResolvedValue({});
    const start = vi.spyOn(api, "startAgent").mockResolvedValue({});
    const done = vi.fn();
    render(<RestartNotice agent="ana" outcome={outcome} onRestarted={done} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The agent didn't stop in time. Try again, or restart Tamsel.");
    expect(start).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await settle();
    expect(stop).toHaveBeenCalledTimes(2);
    expect(start).toHaveBeenCalledTimes(1);
    expect(done).toHaveBeenCalled();
  });
});

describe("the soul file", () => {
  const soul = (content: string) => ({ content, filename: "SOUL.md", exists: true, hatched: !content.includes("<hatching>") });

  it("keeps a draft through closing the tab, and says when the agent rewrote the file meanwhile", async () => {
    const get = vi.spyOn(api, "getSoul").mockResolvedValue(soul("# Ana\n<hatching>x</hatching>"));
    const update = vi.spyOn(api, "updateSoul").mockResolvedValue({ filename: "SOUL.md", hatched: true });
    const first = render(<PersonalityTab {...props} />);
    await settle();
    expect(document.querySelector("[data-soul-state]")?.textContent).toBe("hatching");
    fireEvent.change(screen.getByLabelText("Soul file content"), { target: { value: "# Ana, edited" } });
    expect(screen.getByText("Unsaved changes")).toBeTruthy();
    first.unmount();

    // The agent rewrites its file while the window is closed.
    get.mockResolvedValue(soul("# Ana, rewritten by herself"));
    render(<PersonalityTab {...props} />);
    await settle();
    expect((screen.getByLabelText("Soul file content") as HTMLTextAreaElement).value).toBe("# Ana, edited");
    expect(document.querySelector("[data-soul-changed]")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await settle();
    expect(update).toHaveBeenCalledWith("ana", "# Ana, edited");
    expect(screen.getByText("Saved to agent.")).toBeTruthy();
    expect(S().agentOverrides.ana).toBeUndefined();
    expect(document.querySelector("[data-soul-state]")?.textContent).toBe("hatched");
  });

  it("does not save over a change made while editing; it shows it first, and Discard shows the new file", async () => {
    const get = vi.spyOn(api, "getSoul").mockResolvedValue(soul("v1"));
    const update = vi.spyOn(api, "updateSoul").mockResolvedValue({});
    render(<PersonalityTab {...props} />);
    await settle();
    fireEvent.change(screen.getByLabelText("Soul file content"), { target: { value: "mine" } });
    get.mockResolvedValue(soul("v2 by the agent"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await settle();
    expect(update).not.toHaveBeenCalled();
    expect(document.querySelector("[data-soul-changed]")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect((screen.getByLabelText("Soul file content") as HTMLTextAreaElement).value).toBe("v2 by the agent");
  });

  it.each([
    [new ApiError(404, '{"detail":"no agent"}'), "No agent named 'ana'."],
    [new ApiError(500, "boom"), "Could not load the soul file."],
  ])("reports a load failure", async (err, text) => {
    vi.spyOn(api, "getSoul").mockRejectedValue(err);
    render(<PersonalityTab {...props} />);
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("permission posture", () => {
  it("asks before full permissions, then keeps what the daemon returns", async () => {
    vi.spyOn(api, "getPermissionMode").mockResolvedValue({ permission_mode: "default" });
    const set = vi.spyOn(api, "setPermissionMode").mockResolvedValue({ permission_mode: "bypassPermissions", reloaded: true });
    render(<PermissionModeSection agentId="ana" agentName="Ana" />);
    await settle();
    const radio = (mode: string) => within(document.querySelector(`[data-posture="${mode}"]`)!).getByRole("radio");
    fireEvent.click(radio("bypassPermissions"));
    expect(set).not.toHaveBeenCalled();
    expect(screen.getByText("Give Ana full permissions?")).toBeTruthy();
    // Escape takes the question away, and the keyboard is back on the mode in force.
    fireEvent.keyDown(screen.getByRole("button", { name: "Cancel" }), { key: "Escape" });
    expect(screen.queryByText("Give Ana full permissions?")).toBeNull();
    expect(document.activeElement).toBe(radio("default"));
    fireEvent.click(radio("bypassPermissions"));
    fireEvent.click(screen.getByRole("button", { name: "Enable Full Permissions" }));
    await settle();
    expect(set).toHaveBeenCalledWith("ana", "bypassPermissions");
    expect(document.activeElement).toBe(radio("bypassPermissions"));
    expect(screen.getByText("Saved — running agent reloaded.")).toBeTruthy();
    expect(document.querySelector("[data-full-permissions-warning]")?.textContent).toContain("Full Permissions is on");
    expect(S().agentPermissionMode.ana).toBe("bypassPermissions");
  });

  it("puts the old mode back when the daemon refuses", async () => {
    vi.spyOn(api, "getPermissionMode").mockResolvedValue({ permission_mode: "acceptEdits" });
    vi.spyOn(api, "setPermissionMode").mockRejectedValue(new ApiError(422, '{"detail":"nope"}'));
    render(<PermissionModeSection agentId="ana" agentName="Ana" />);
    await settle();
    fireEvent.click(within(document.querySelector('[data-posture="plan"]')!).getByRole("radio"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("nope");
    expect((within(document.querySelector('[data-posture="acceptEdits"]')!).getByRole("radio") as HTMLInputElement).checked).toBe(true);
    expect(S().agentPermissionMode.ana).toBe("acceptEdits");
  });

  it("labels a mode it does not know by its name in the header, and dontAsk as full permissions", async () => {
    daemonConfig({});
    useChatStore.setState({ agentPermissionMode: { ana: "reviewAll" } });
    const { rerender } = render(<HeaderQuickControls agent="ana" agentName="Ana" />);
    await settle();
    expect(document.querySelector("[data-posture-pill]")?.textContent).toBe("reviewAll");
    act(() => S().setAgentPermissionMode("ana", "dontAsk"));
    rerender(<HeaderQuickControls agent="ana" agentName="Ana" />);
    expect(document.querySelector("[data-posture-pill]")?.textContent).toBe("Full Permissions");
  });
});

describe("ChatGPT and Gemini choices", () => {
  const catalogue = [
    { model: "gpt-5-codex", isDefault: true, supportedReasoningEfforts: ["low", "medium", "high"] },
    { model: "gpt-5", supportedReasoningEfforts: ["minimal", "low"] },
  ];

  it.each([
    ["a new model keeps an effort it supports", { engine: "codex", codex: { model: "gpt-5-codex", effort: "low" } }, { model: "gpt-5" }, { engine: "codex", codex: { model: "gpt-5", effort: "low" } }],
    ["a new model drops an effort it lacks", { engine: "codex", codex: { effort: "high" } }, { model: "gpt-5" }, { engine: "codex", codex: { model: "gpt-5" } }],
    ["an effort of the current model", { engine: "codex" }, { effort: "medium" }, { engine: "codex", codex: { effort: "medium" } }],
    ["back to the default effort", { engine: "codex", codex: { effort: "low" } }, { effort: "" }, { engine: "codex", codex: {} }],
  ])("%s", (_name, doc, change, expected) => {
    expect(engineBlockAfter(doc, "codex", catalogue, change)).toEqual(expected);
  });

  it.each([
    ["a model the account does not offer", { engine: "codex" }, { model: "gpt-9" }, "gpt-9 is not one of the models your account offers."],
    ["an effort the model lacks", { engine: "codex", codex: { model: "gpt-5" } }, { effort: "high" }, "gpt-5 does not offer High thinking."],
    ["an agent now on another runtime", { engine: "claude" }, { effort: "low" }, "Could not save runtime settings."],
  ])("refuses %s", (_name, doc, change, message) => {
    expect(() => engineBlockAfter(doc, "codex", catalogue, change)).toThrow(message);
  });

  it("names the account's models by their display names, and the default effort by the model's", async () => {
    daemonConfig({ engine: "codex" });
    vi.spyOn(api, "getRuntimeModels").mockResolvedValue({
      engine: "codex",
      models: [
        { model: "gpt-5-codex", displayName: "GPT-5-Codex", isDefault: true, supportedReasoningEfforts: ["low", "medium", "high"], defaultReasoningEffort: "medium" },
        { model: "gpt-5", supportedReasoningEfforts: ["minimal", "low"] },
      ],
    });
    render(<EngineModelControls agent="ana" />);
    await settle();
    const options = (label: string) => [...(screen.getByLabelText(label) as HTMLSelectElement).options].map((o) => `${o.value}=${o.textContent}`);
    expect(options("ChatGPT model")).toEqual(["gpt-5-codex=GPT-5-Codex", "gpt-5=gpt-5"]);
    expect(options("Thinking effort")[0]).toBe("=Default (Medium)");
  });

  it("always resets the effort of a Gemini agent that changes model", () => {
    const gemini = [
      { model: "gemini-2.5-pro", supportedReasoningEfforts: ["low"] },
      { model: "gemini-2.5-flash", supportedReasoningEfforts: ["low"] },
    ];
    expect(engineBlockAfter({ engine: "gemini", gemini: { effort: "low", context_window: 5 } }, "gemini", gemini, { model: "gemini-2.5-flash" })).toEqual({
      engine: "gemini",
      gemini: { model: "gemini-2.5-flash", context_window: 5 },
    });
  });
});
