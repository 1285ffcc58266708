import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../avatar/sounds");

import { api } from "../../core/api";
import { ApiError } from "../../core/api/base";
import type { Diagnostics } from "../../core/api/types";
import { useDeploymentStore } from "../../core/deployment";
import { pendingGreetings } from "../../core/connection/helpers";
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

beforeEach(() => {
  useDeploymentStore.setState({ deployment: null, authMode: null, cloudClaudeLogin: false, engines: {} });
  pendingGreetings.clear();
});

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

  it("switches the Claude provider with the arrow keys, the focus moving along", async () => {
    vi.spyOn(api, "getDiagnostics").mockResolvedValue(signedIn);
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    vi.spyOn(api, "getOpenRouter").mockResolvedValue({ key_set: false });
    vi.spyOn(api, "getOpenRouterModels").mockResolvedValue({ models: [], stale: false });
    render(<Onboarding onComplete={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await advance(0);
    const subscription = screen.getByRole("radio", { name: "Claude subscription" });
    expect(subscription.getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(subscription, { key: "ArrowRight" });
    const openRouter = screen.getByRole("radio", { name: "OpenRouter" });
    expect(openRouter.getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(openRouter);
    // OpenRouter is set up right here, open from the start.
    expect(screen.getByRole("heading", { name: "Connect OpenRouter" })).toBeTruthy();
    expect(screen.getByLabelText("OpenRouter API key")).toBeTruthy();
  });

  it("moves the focus into the model step and shows why ChatGPT is not offered", async () => {
    vi.spyOn(api, "getDiagnostics").mockResolvedValue({
      ...signedIn,
      engines: { codex: { available: false, reason: "Install Codex CLI to connect ChatGPT." }, gemini: { available: false, reason: null } },
    });
    vi.spyOn(api, "listAgents").mockResolvedValue([]);
    render(<Onboarding onComplete={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    expect(document.activeElement).toBe(screen.getByRole("region", { name: "Connect a model" }));
    await advance(0);
    const select = screen.getByLabelText("Agent runtime") as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.value)).toEqual(["claude"]);
    expect(screen.getByText("Install Codex CLI to connect ChatGPT.")).toBeTruthy();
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
