import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../avatar/sounds");

import { api } from "../../core/api";
import { ApiError } from "../../core/api/base";
import type { Diagnostics } from "../../core/api/types";
import { useDeploymentStore } from "../../core/deployment";
import { pendingGreetings } from "../../core/connection/helpers";
import { FRESH_LOCAL_MODEL } from "../../core/testing/localModel";
import { advance, forgeOnFakeClock } from "./forgeTesting";
import { Onboarding } from "./Onboarding";

const signedIn: Diagnostics = {
  auth_state: "ok",
  deployment: "local",
  auth_mode: "subscription",
  claude_auth: { loggedIn: true, email: "me@example.com" },
  tools: [{ name: "claude", available: true }],
};

forgeOnFakeClock();

const newcomer: Diagnostics = {
  auth_state: "not_installed",
  deployment: "local",
  auth_mode: "subscription",
  claude_auth: { loggedIn: false },
  tools: [{ name: "claude", available: false }],
  engines: { codex: { available: false, reason: "Install Codex CLI to connect ChatGPT." }, gemini: { available: false, reason: null } },
};

beforeEach(() => {
  useDeploymentStore.setState({ deployment: null, authMode: null, cloudClaudeLogin: false, engines: {}, repliesFrom: null });
  pendingGreetings.clear();
  // The local model server's card looks around and finds nothing; OpenRouter's stays folded.
  vi.spyOn(api, "detectLocalServers").mockResolvedValue({ servers: [], others: [], ports: [11434] });
  vi.spyOn(api, "getLocalModel").mockResolvedValue(FRESH_LOCAL_MODEL);
  vi.spyOn(api, "getClaudeInstallInfo").mockResolvedValue({ command: "npm install -g @anthropic-ai/claude-code" });
});

const ways = () => [...document.querySelectorAll("[data-way]")].map((w) => w.getAttribute("data-way"));

describe("first run", () => {
  it("goes from welcome to a created agent registered for its greeting", async () => {
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(signedIn);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    vi.spyOn(api, "createAgent").mockResolvedValue({ directory: "/d/ada" });
    vi.spyOn(api, "startAgent").mockResolvedValue({});
    const done = vi.fn();
    render(<Onboarding onComplete={done} />);

    expect(screen.getByRole("heading", { name: "Welcome to Tamsel" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    expect(screen.getByText("Signed in")).toBeTruthy();
    expect(screen.getByText("me@example.com")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));

    expect(screen.getByRole("heading", { name: "Create your first agent" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Ada" } });
    fireEvent.keyDown(screen.getByLabelText("Name"), { key: "Enter" });
    await advance(300);
    expect(screen.getByRole("heading", { name: "Ada is ready" })).toBeTruthy();
    expect(pendingGreetings.has("ada")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Open Chat" }));
    expect(done).toHaveBeenCalledWith("ada");
  });

  it("finishes at once with an existing agent", async () => {
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(signedIn);
    vi.spyOn(api, "listAgents").mockResolvedValue([{ slug: "bo", status: "running" }]);
    const done = vi.fn();
    render(<Onboarding onComplete={done} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(done).toHaveBeenCalledWith("bo");
  });

  it("says when the daemon cannot be reached, and Retry asks again", async () => {
    const diag = vi.spyOn(api, "getDiagnostics").mockRejectedValueOnce(new TypeError("Failed to fetch")).mockResolvedValue(signedIn);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    render(<Onboarding onComplete={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    expect(screen.getByRole("alert").textContent).toBe("Could not reach the Tamsel daemon. Make sure quord is running.");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await advance(0);
    expect(diag).toHaveBeenCalledTimes(2);
    expect(screen.getByText("Signed in")).toBeTruthy();
  });

  it("keeps a created agent that would not start, without a greeting", async () => {
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(signedIn);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    vi.spyOn(api, "createAgent").mockResolvedValue({ directory: "/d/ada" });
    vi.spyOn(api, "startAgent").mockRejectedValue(new Error("engine missing"));
    render(<Onboarding onComplete={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Ada" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Agent" }));
    await advance(300);
    expect(screen.getByText("Agent created but couldn’t start — use Start in the sidebar to retry.")).toBeTruthy();
    expect(pendingGreetings.has("ada")).toBe(false);
  });

  it.each([
    ["a success moves on to the ready step", true],
    ["a refusal shows why", false],
  ])("takes the late answer of a daemon that missed the forge's limit: %s", async (_what, succeeds) => {
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(signedIn);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    let finish!: () => void;
    vi.spyOn(api, "createAgent").mockReturnValue(
      new Promise((resolve, reject) => {
        finish = () => (succeeds ? resolve({ directory: "/d/ada" }) : reject(new ApiError(409, JSON.stringify({ detail: "agent 'ada' already exists" }))));
      }),
    );
    vi.spyOn(api, "startAgent").mockResolvedValue({});
    render(<Onboarding onComplete={() => {}} holdLimitMs={2000} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Ada" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Agent" }));
    expect(document.activeElement).toBe(screen.getByRole("region", { name: "Create your first agent" }));
    await advance(2000);
    await advance(300);
    // The first run has no sidebar to look in; it waits for the answer itself.
    expect(screen.getByRole("alert").textContent).toBe(
      "Tamsel's service did not answer within 2 seconds. If it still makes the agent, this step moves on by itself.",
    );
    expect(document.activeElement).toBe(screen.getByLabelText("Name"));
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Ada");
    finish();
    await advance(0);
    if (succeeds) expect(screen.getByRole("heading", { name: "Ada is ready" })).toBeTruthy();
    else expect(screen.getByRole("alert").textContent).toBe('An agent named "ada" already exists. Choose a different name.');
  });

  it("offers a newcomer every way in order, and goes on without a model to a Claude agent", async () => {
    useDeploymentStore.getState().update(newcomer);
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(newcomer);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    vi.spyOn(api, "getOpenRouter").mockResolvedValue({ key_set: false });
    vi.spyOn(api, "getOpenRouterModels").mockResolvedValue({ models: [], stale: false });
    const create = vi.spyOn(api, "createAgent").mockResolvedValue({ directory: "/d/ada" });
    vi.spyOn(api, "startAgent").mockResolvedValue({});
    render(<Onboarding onComplete={() => {}} />);
    expect(
      screen.getByText(
        "Tamsel runs AI agents locally on your machine, powered by your Claude subscription, a model server on this computer, or an OpenRouter key. Your agents, your hardware, your data.",
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    expect(document.activeElement).toBe(screen.getByRole("region", { name: "Connect a model" }));
    await advance(0);
    expect(screen.getByRole("heading", { name: "Connect your model" })).toBeTruthy();
    expect(ways()).toEqual(["claude-code", "local", "openrouter"]);
    // Only Claude is offered: no choice to make, and no word about a runtime that is not here.
    expect(screen.queryByLabelText("Agent runtime")).toBeNull();
    expect(screen.queryByText("Install Codex CLI to connect ChatGPT.")).toBeNull();
    expect(screen.getByRole("button", { name: "Install Claude Code" })).toBeTruthy();
    expect(document.querySelector("[data-local-none]")).toBeTruthy();
    // OpenRouter's key entry is there without Claude Code.
    fireEvent.click(screen.getByRole("button", { name: /OpenRouter/ }));
    await advance(0);
    expect(screen.getByLabelText("OpenRouter API key")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Continue without a model" }));
    expect(screen.getByRole("heading", { name: "Create your first agent" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Ada" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Agent" }));
    await advance(300);
    expect(screen.getByRole("heading", { name: "Ada is ready" })).toBeTruthy();
    expect(create.mock.calls[0][0]).not.toHaveProperty("engine");
  });

  it("finishes the step with a found local model server", async () => {
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(newcomer);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    vi.spyOn(api, "detectLocalServers").mockResolvedValue({
      servers: [{ base_url: "http://127.0.0.1:11434/v1", kind: "Ollama", state: "ready", models: ["qwen2.5:7b"] }],
      others: [],
    });
    const use = vi.spyOn(api, "useLocalServer").mockResolvedValue({ active: true, auth_mode: "subscription", reload: { failed: [] } });
    vi.spyOn(api, "getLocalModelModels").mockResolvedValue({ base_url: "http://127.0.0.1:11434/v1", models: [{ id: "qwen2.5:7b", owned_by: "library" }] });
    render(<Onboarding onComplete={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    expect(screen.getByText("Found Ollama at http://127.0.0.1:11434/v1 with 1 model.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Use this server" }));
    await advance(0);
    expect(use).toHaveBeenCalledWith({ base_url: "http://127.0.0.1:11434/v1", model: "qwen2.5:7b" });
    expect(screen.getByRole("heading", { name: "Create your first agent" })).toBeTruthy();
  });

  it("keeps the other ways, and what was typed, while the daemon cannot be reached", async () => {
    const diag = vi.spyOn(api, "getDiagnostics").mockRejectedValue(new TypeError("Failed to fetch"));
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    vi.spyOn(api, "getOpenRouter").mockResolvedValue({ key_set: false });
    vi.spyOn(api, "getOpenRouterModels").mockResolvedValue({ models: [], stale: false });
    render(<Onboarding onComplete={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    expect(document.querySelector("[data-status-error]")?.textContent).toContain("Could not reach the Tamsel daemon. Make sure quord is running.");
    fireEvent.click(screen.getByRole("button", { name: /OpenRouter/ }));
    await advance(0);
    fireEvent.change(screen.getByLabelText("OpenRouter API key"), { target: { value: "sk-or-typed" } });
    diag.mockResolvedValue(newcomer);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await advance(0);
    expect(screen.getByRole("button", { name: "Install Claude Code" })).toBeTruthy();
    expect((screen.getByLabelText("OpenRouter API key") as HTMLInputElement).value).toBe("sk-or-typed");
    expect(screen.getByRole("button", { name: "Continue without a model" })).toBeTruthy();
  });

  it("offers the runtimes the daemon has, and names them in the welcome", async () => {
    const played: Diagnostics = {
      ...signedIn,
      engines: { codex: { available: true, simulated: true }, gemini: { available: true, simulated: true } },
    };
    useDeploymentStore.getState().update(played);
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(played);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    render(<Onboarding onComplete={() => {}} />);
    expect(screen.getByText(/powered by your Claude, ChatGPT or Gemini subscription, a model server on this computer, or an OpenRouter key/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    const select = screen.getByLabelText("Agent runtime") as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(["Claude", "ChatGPT (simulated)", "Gemini subscription (simulated)"]);
  });

  it("asks a hosted workspace without cloud sign-in for its Anthropic key", async () => {
    const hosted: Diagnostics = { auth_state: "api_key_missing", deployment: "hosted", auth_mode: "api_key", claude_cloud_login: false, tools: [] };
    useDeploymentStore.setState({ deployment: "hosted", cloudClaudeLogin: false });
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(hosted);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    const save = vi.spyOn(api, "setSecret").mockResolvedValue({});
    vi.spyOn(api, "verifyAuth").mockResolvedValueOnce({ auth_state: "api_key_invalid" }).mockResolvedValueOnce({ auth_state: "ok" });
    render(<Onboarding onComplete={() => {}} />);
    expect(screen.getByText("Your agents run in your Tamsel Cloud workspace, on your own Anthropic API key.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    const key = () => screen.getByLabelText("Anthropic API key") as HTMLInputElement;
    fireEvent.change(key(), { target: { value: " sk-ant-wrong " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await advance(0);
    expect(save).toHaveBeenCalledWith("ANTHROPIC_API_KEY", "sk-ant-wrong");
    expect(screen.getByRole("alert").textContent).toBe("Anthropic rejected this key. Check that you copied all of it, then save it again.");
    expect(key().value).toBe("");
    fireEvent.change(key(), { target: { value: "sk-ant-right" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await advance(0);
    expect(screen.getByRole("heading", { name: "Create your first agent" })).toBeTruthy();
  });
  it("says so when the workspace's stored key was already rejected, and replacing it needs no confirmation", async () => {
    const hosted: Diagnostics = { auth_state: "api_key_invalid", deployment: "hosted", auth_mode: "api_key", claude_cloud_login: false, tools: [] };
    useDeploymentStore.setState({ deployment: "hosted", cloudClaudeLogin: false });
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(hosted);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    const verify = vi.spyOn(api, "verifyAuth").mockResolvedValue({ auth_state: "ok" });
    vi.spyOn(api, "setSecret").mockResolvedValue({});
    render(<Onboarding onComplete={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    expect(screen.getByText("Anthropic rejected the key saved in your workspace. Add a new one to continue.")).toBeTruthy();
    expect(screen.queryByLabelText("Type replace to confirm")).toBeNull();
    expect(verify).not.toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText("Anthropic API key"), { target: { value: "sk-ant-new" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await advance(0);
    expect(screen.getByRole("heading", { name: "Create your first agent" })).toBeTruthy();
  });
});
