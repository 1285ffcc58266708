import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { api, ApiError, useClaudeLoginStore } from "../core/api";
import { resetDeploymentState } from "../core/deployment";
import { useChatStore } from "../core/store";
import type { AgentRecord } from "../core/store/types";
import { ApiKeySection } from "./ApiKeySection";
import { ClaudeAccountBlock, SIGN_OUT_QUESTION } from "./ClaudeAccount";
import { ClaudeSignInDialog } from "./ClaudeSignInDialog";
import type { ProviderContext } from "./ProvidersTab";
import { UsageBlock } from "./UsageBlock";

const settle = () => act(async () => {});
const ctx = (patch: Partial<ProviderContext> = {}): ProviderContext => ({
  connected: true,
  authSignedOut: false,
  authMessage: null,
  signingIn: false,
  onClaudeLogin: () => {},
  hosted: false,
  authMode: "subscription",
  cloudClaudeLogin: false,
  engines: {},
  repliesFrom: null,
  ...patch,
});

beforeEach(() => {
  resetDeploymentState();
});

afterEach(() => {
  vi.restoreAllMocks();
  useClaudeLoginStore.setState({ active: false, url: null, error: null, codeAccepted: false });
});

const keyInput = () => document.querySelector("[data-key-input]") as HTMLInputElement;

describe("the Anthropic API key", () => {
  it("asks for a key before sending, keeps a refused key in the field, and empties it once taken", async () => {
    vi.spyOn(api, "listSecrets").mockResolvedValue({ secrets: [{ key: "ANTHROPIC_API_KEY", set: false }] });
    const set = vi.spyOn(api, "setSecret").mockRejectedValueOnce(new ApiError(422, '{"detail":"\'value\' must be a single line without control characters"}'));
    render(<ApiKeySection {...ctx()} />);
    await settle();
    expect(document.querySelector("[data-key-state]")?.textContent).toBe("not set");
    fireEvent.change(keyInput(), { target: { value: "   " } });
    fireEvent.keyDown(keyInput(), { key: "Enter" });
    expect(screen.getByRole("alert").textContent).toBe("Enter an API key first.");
    expect(set).not.toHaveBeenCalled();

    fireEvent.change(keyInput(), { target: { value: "sk-ant-bad" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("'value' must be a single line without control characters");
    expect(keyInput().value).toBe("sk-ant-bad");

    set.mockResolvedValue({});
    fireEvent.change(keyInput(), { target: { value: "  sk-ant-good  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await settle();
    expect(set).toHaveBeenLastCalledWith("ANTHROPIC_API_KEY", "sk-ant-good");
    expect(screen.getByText("•••••••• (set)")).toBeTruthy();
    expect(screen.getByText("Saved.")).toBeTruthy();
  });

  it.each([
    [{ auth_state: "ok", checked: true }, "Saved. Anthropic accepted this key.", "success"],
    [{ auth_state: "api_key_invalid", checked: true }, "Anthropic rejected this key. Clear it and paste a new one.", "error"],
    [{ auth_state: "ok", checked: false }, "Saved, but we couldn't check the key with Anthropic right now.", "warning"],
  ])("checks a hosted key with Anthropic: %j", async (verdict, text, tone) => {
    vi.spyOn(api, "listSecrets").mockResolvedValue({ secrets: [{ key: "ANTHROPIC_API_KEY", set: true }] });
    vi.spyOn(api, "setSecret").mockResolvedValue({});
    vi.spyOn(api, "verifyAuth").mockResolvedValue(verdict);
    render(<ApiKeySection {...ctx({ hosted: true, authMode: "api_key" })} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Replace" }));
    fireEvent.change(keyInput(), { target: { value: "sk-ant-new" } });
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Type replace to confirm"), { target: { value: " Replace " } });
    fireEvent.click(save);
    await settle();
    expect(document.querySelector("[data-key-message]")?.textContent).toBe(text);
    expect(document.querySelector("[data-key-message]")?.getAttribute("data-key-message")).toBe(tone);
  });

  it("removes the backup key after the confirmation", async () => {
    vi.spyOn(api, "listSecrets").mockResolvedValue({ secrets: [{ key: "ANTHROPIC_API_KEY", set: true }] });
    const del = vi.spyOn(api, "deleteSecret").mockResolvedValue({});
    render(<ApiKeySection {...ctx()} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.getByText("Remove the backup API key?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove key" }));
    await settle();
    expect(del).toHaveBeenCalledWith("ANTHROPIC_API_KEY");
    expect(screen.getByText("Cleared.")).toBeTruthy();
    expect(document.querySelector("[data-key-state]")?.textContent).toBe("not set");
  });
});

describe("the Claude account", () => {
  it.each([
    ["a refused question does nothing", false, { ok: true }, 0, null],
    ["a signed-out account reloads the page", true, { ok: true }, 1, null],
    ["a failure says why", true, { ok: false, error: "claude CLI not found" }, 0, "claude CLI not found"],
    ["a failure without a reason", true, { ok: false }, 0, "Couldn't sign out. Please try again."],
  ])("%s", async (_name, answer, reply, reloads, error) => {
    const logout = vi.spyOn(api, "claudeLogout").mockResolvedValue(reply);
    const deps = { confirm: vi.fn(() => answer), reload: vi.fn() };
    render(<ClaudeAccountBlock {...ctx()} deps={deps} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign out of Claude" }));
    await settle();
    expect(deps.confirm).toHaveBeenCalledWith(SIGN_OUT_QUESTION);
    expect(logout).toHaveBeenCalledTimes(answer ? 1 : 0);
    expect(deps.reload).toHaveBeenCalledTimes(reloads);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(error);
  });
});

describe("usage and spend", () => {
  const agent = (slug: string, status = "running"): AgentRecord => ({
    id: slug,
    slug,
    name: slug,
    emoji: "🌱",
    configLoaded: true,
    status,
    directory: "",
    hidden: false,
    mainHumanOnTelegram: false,
  });

  it("asks once per set of agents, not on every roster poll, and keeps the agents that answered", async () => {
    useChatStore.setState({ fetchedAgents: [agent("ana"), agent("bo")] });
    const usage = vi.spyOn(api, "getUsage").mockImplementation(async (slug) => {
      if (slug === "bo") throw new ApiError(500, "down");
      return { today: { total: 2500, metered_turns: 1, metered_cost_usd: 0.004 } };
    });
    render(<UsageBlock {...ctx()} />);
    await settle();
    expect(document.querySelector("[data-spend-amount]")?.textContent).toBe("$0.0040(metered (API key))");
    expect(screen.getByText("3k tokens")).toBeTruthy();
    act(() => useChatStore.setState({ fetchedAgents: [agent("ana", "stopped"), agent("bo")] }));
    await settle();
    expect(usage).toHaveBeenCalledTimes(2);
    act(() => useChatStore.setState({ fetchedAgents: [agent("ana")] }));
    await settle();
    expect(usage).toHaveBeenCalledTimes(3);
    expect(usage.mock.calls[0][1]).toEqual({ tz: expect.any(String) });
  });
});

describe("the Claude sign-in dialog", () => {
  const URL_OK = "https://claude.ai/oauth/authorize?code=true&state=abc";

  function running(patch: Record<string, unknown> = {}) {
    const cancel = vi.fn();
    const submitCode = vi.fn(async () => {});
    useClaudeLoginStore.setState({ active: true, url: null, error: null, codeAccepted: false, cancel, submitCode, ...patch });
    return { cancel, submitCode };
  }

  it("never shows an address that fails the test, and waits instead", () => {
    running({ url: "https://evil.example/oauth/authorize?x=1" });
    render(<ClaudeSignInDialog />);
    expect(screen.getByText("Waiting for Claude to prepare sign-in…")).toBeTruthy();
    expect(document.querySelector("[data-signin-link]")).toBeNull();
  });

  it("takes a pasted code only when it is more than spaces, keeps a refused one, and shows verifying after", async () => {
    const { submitCode } = running({ url: URL_OK });
    render(<ClaudeSignInDialog />);
    expect((screen.getByLabelText("Claude sign-in link") as HTMLTextAreaElement).value).toBe(URL_OK);
    const field = screen.getByLabelText("One-time code") as HTMLInputElement;
    const submit = screen.getByRole("button", { name: "Submit code" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(submit.disabled).toBe(true);
    fireEvent.submit(field.closest("form")!);
    expect(submitCode).not.toHaveBeenCalled();

    submitCode.mockRejectedValueOnce(new Error("Could not submit the code. Check it or cancel and start again."));
    fireEvent.change(field, { target: { value: " abc#def " } });
    fireEvent.click(submit);
    await settle();
    expect(submitCode).toHaveBeenCalledWith("abc#def");
    expect(document.querySelector("[data-signin-notice]")?.textContent).toBe("Could not submit the code. Check it or cancel and start again.");
    expect(field.value).toBe(" abc#def ");

    fireEvent.click(submit);
    await settle();
    expect(field.value).toBe("");
    act(() => useClaudeLoginStore.setState({ codeAccepted: true }));
    expect(screen.getByText("Verifying Claude sign-in…")).toBeTruthy();
  });

  it("cancels a running sign-in on Escape, and after a failure closes and forgets the error", () => {
    const { cancel } = running();
    const { rerender } = render(<ClaudeSignInDialog />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(cancel).toHaveBeenCalledTimes(1);
    act(() => useClaudeLoginStore.setState({ active: false, error: "Claude sign-in canceled." }));
    rerender(<ClaudeSignInDialog />);
    expect(screen.getByRole("alert").textContent).toBe("Claude sign-in canceled.");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(useClaudeLoginStore.getState().error).toBeNull();
    expect(document.querySelector("[data-claude-signin]")).toBeNull();
  });
});
