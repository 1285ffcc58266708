import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { api, ApiError } from "../core/api";
import { resetDeploymentState, useDeploymentStore } from "../core/deployment";
import { CloudClaudeSection } from "./CloudClaudeSection";
import { CodexSection, GEMINI_SIGN_OUT_QUESTION, GeminiSection } from "./EngineAccounts";
import { HostedProviderStep } from "./HostedProviderStep";
import { OpenRouterSection } from "./OpenRouterSection";

const settle = () => act(async () => {});
const ID = "e".repeat(32);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => {
  resetDeploymentState();
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("the ChatGPT section", () => {
  it("installs the tool, signs in through the played machine, adopts the account and reports it", async () => {
    vi.spyOn(api, "getCodexAccount").mockResolvedValue({ available: false, connected: false, state: "idle", cli: { state: "missing" }, simulated: true });
    vi.spyOn(api, "installCodex").mockResolvedValue({
      available: true,
      connected: false,
      state: "idle",
      cli: { state: "compatible", source: "bundled", version: "0.46.0", path: "/d/codex" },
      install_message: "Installed Codex CLI 0.46.0.",
      simulated: true,
    });
    vi.spyOn(api, "startCodexLogin").mockResolvedValue({ available: true, state: "waiting", attempt_id: ID, auth_url: null, simulated: true, cli: { state: "compatible" } });
    const adopt = vi.spyOn(api, "adoptCodexLogin").mockResolvedValue({ available: true, connected: true, state: "idle", cli: { state: "compatible" }, simulated: true });
    const onReady = vi.fn();
    render(<CodexSection onReady={onReady} />);
    expect(screen.getByText("Checking connection…")).toBeTruthy();
    await settle();
    expect(screen.getByText("Install Codex CLI to connect ChatGPT.")).toBeTruthy();
    fireEvent.click(button("Install Codex CLI"));
    await settle();
    expect(screen.getByText("Installed Codex CLI 0.46.0.")).toBeTruthy();
    expect(useDeploymentStore.getState().engines.codex).toMatchObject({ available: true, connected: false, auth_state: "signed_out" });

    fireEvent.click(button("Connect ChatGPT"));
    await settle();
    expect(screen.getByText("Simulated sign-in: there is no ChatGPT page to open. It finishes by itself in a few seconds.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Open ChatGPT sign-in" })).toBeNull();
    expect(screen.queryByText("Invalid sign-in address. Cancel and start again.")).toBeNull();
    expect(button("Cancel sign-in")).toBeTruthy();

    // The section's next look finds the attempt ready.
    vi.spyOn(api, "getCodexAccount").mockResolvedValue({ available: true, state: "ready", attempt_id: ID, cli: { state: "compatible" }, simulated: true });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 1_600));
    });
    fireEvent.click(button("Use this ChatGPT account"));
    await settle();
    expect(adopt).toHaveBeenCalledWith(ID);
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(screen.getByText("ChatGPT connected.")).toBeTruthy();
    expect(document.querySelector("[data-account-status] [data-simulated]")).toBeTruthy();
    expect(useDeploymentStore.getState().engines.codex).toMatchObject({ connected: true, auth_state: "ok" });
  });

  it("never offers an address on another host, and opens a good one outside the app", async () => {
    const openWindow = vi.spyOn(window, "open").mockReturnValue(null);
    const get = vi.spyOn(api, "getCodexAccount").mockResolvedValue({ available: true, state: "waiting", attempt_id: ID, auth_url: "https://evil.example/oauth/authorize?x=1" });
    const { unmount } = render(<CodexSection />);
    await settle();
    expect(screen.getByText("Invalid sign-in address. Cancel and start again.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Open ChatGPT sign-in" })).toBeNull();
    unmount();

    const good = "https://auth.openai.com/oauth/authorize?state=s";
    get.mockResolvedValue({ available: true, state: "waiting", attempt_id: ID, auth_url: good });
    render(<CodexSection />);
    await settle();
    fireEvent.click(button("Open ChatGPT sign-in"));
    await settle();
    expect(openWindow).toHaveBeenCalledWith(good, "_blank", "noopener,noreferrer");
  });
});

describe("the Gemini section", () => {
  it("asks before signing out, and continues only with a usable context limit", async () => {
    vi.spyOn(api, "getGeminiAccount").mockResolvedValue({ available: true, installed: true, connected: true, state: "idle", tier: "Google AI subscription" });
    const logout = vi.spyOn(api, "logoutGemini").mockResolvedValue({ available: true, installed: true, connected: false, state: "idle" });
    const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true);
    const onReady = vi.fn();
    render(<GeminiSection onReady={onReady} confirm={confirm} />);
    await settle();
    expect(screen.getByText("Google account connected.")).toBeTruthy();

    const field = screen.getByLabelText("Gemini context limit (tokens)") as HTMLInputElement;
    expect(field.value).toBe("1048576");
    for (const bad of ["0", "12a", "", " 5", "1e6", "99999999999999999999"]) {
      fireEvent.change(field, { target: { value: bad } });
      expect(button("Continue with Gemini").disabled).toBe(true);
    }
    fireEvent.change(field, { target: { value: "500000" } });
    fireEvent.click(button("Continue with Gemini"));
    expect(onReady).toHaveBeenCalledWith(500000);

    fireEvent.click(button("Sign out of Google"));
    expect(confirm).toHaveBeenCalledWith(GEMINI_SIGN_OUT_QUESTION);
    expect(logout).not.toHaveBeenCalled();
    fireEvent.click(button("Sign out of Google"));
    await settle();
    expect(logout).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Google account is not connected.")).toBeTruthy();
  });

  it.each([
    ["starting", "Starting Google sign-in…"],
    ["waiting", "Simulated sign-in: no Google page opens. It finishes by itself in a few seconds."],
    ["verifying", "Checking your Google sign-in…"],
  ])("counts %s as in progress: it offers Cancel, not Connect", async (state, text) => {
    vi.spyOn(api, "getGeminiAccount").mockResolvedValue({ available: true, installed: true, connected: false, state, attempt_id: ID, simulated: true });
    render(<GeminiSection />);
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    expect(button("Cancel sign-in")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Connect Google account" })).toBeNull();
  });
});

describe("the OpenRouter section", () => {
  const catalog = {
    models: [
      { id: "anthropic/claude-sonnet-4.5", name: "Claude Sonnet 4.5", context_length: 1000000, supported_parameters: ["tools"], pricing: { prompt: "0.000003", completion: "0.000015" } },
      { id: "odd/no-price", name: "No price", supported_parameters: ["tools"] },
      { name: "no id at all" },
    ],
    stale: false,
  };

  it("keeps a refused key in the field, empties it once saved, and holds on-ready back while agents failed", async () => {
    vi.spyOn(api, "getOpenRouter").mockResolvedValue({ key_set: false, model: null });
    vi.spyOn(api, "getOpenRouterModels").mockResolvedValue(catalog);
    const save = vi
      .spyOn(api, "saveOpenRouterKey")
      .mockRejectedValueOnce(new ApiError(422, '{"detail": "That doesn\'t look like an OpenRouter key. OpenRouter keys start with sk-or-."}'))
      .mockResolvedValueOnce({ reload: { failed: [] }, checked: false, warning: "OpenRouter could not be reached to check the key. The key is saved." })
      .mockResolvedValue({ reload: { failed: [] } });
    const select = vi.spyOn(api, "selectOpenRouter").mockResolvedValue({ auth_mode: "openrouter", reload: { failed: ["Bo"] } });
    const reload = vi.spyOn(api, "reloadOpenRouter").mockResolvedValue({ reload: { failed: [] } });
    const onReady = vi.fn();
    render(<OpenRouterSection setup onReady={onReady} />);
    await settle();
    const key = screen.getByLabelText("OpenRouter API key") as HTMLInputElement;
    expect(key.placeholder).toBe("Paste your OpenRouter key");
    expect(button("Use OpenRouter for all agents").disabled).toBe(true);

    fireEvent.change(key, { target: { value: " not-a-key " } });
    fireEvent.click(button("Verify and save key"));
    await settle();
    expect(save).toHaveBeenLastCalledWith("not-a-key");
    expect(screen.getByRole("alert").textContent).toBe("That doesn't look like an OpenRouter key. OpenRouter keys start with sk-or-.");
    expect(key.value).toBe(" not-a-key ");

    // Offline: saved, and said to be unchecked.
    fireEvent.change(key, { target: { value: "sk-or-v1-unchecked" } });
    fireEvent.click(button("Verify and save key"));
    await settle();
    expect(key.value).toBe("");
    expect(screen.getByText("OpenRouter could not be reached to check the key. The key is saved.").getAttribute("data-openrouter-message")).toBe("warn");

    fireEvent.change(key, { target: { value: "sk-or-v1-good" } });
    fireEvent.click(button("Verify and save key"));
    await settle();
    expect(key.value).toBe("");
    expect(screen.getByText("OpenRouter key is saved.")).toBeTruthy();
    expect(screen.getByText("OpenRouter key: •••••••• (set)")).toBeTruthy();

    // A model without a price or context length is no choice for tools, and elsewhere says what is unknown.
    const conversation = document.querySelector('[data-setting="openrouter-model"] select') as HTMLSelectElement;
    expect(Array.from(conversation.options).map((o) => o.value)).toEqual(["", "anthropic/claude-sonnet-4.5"]);
    const summary = document.querySelector('[data-setting="openrouter-summary_model"] select') as HTMLSelectElement;
    fireEvent.change(summary, { target: { value: "odd/no-price" } });
    expect(document.querySelector('[data-setting="openrouter-summary_model"]')?.textContent).toContain("Price unavailable.");
    fireEvent.change(summary, { target: { value: "" } });
    fireEvent.change(conversation, { target: { value: "anthropic/claude-sonnet-4.5" } });
    fireEvent.click(button("Use OpenRouter for all agents"));
    await settle();
    expect(select).toHaveBeenCalledWith({ model: "anthropic/claude-sonnet-4.5", summary_model: null, fast_model: null, subagent_model: null });
    expect(useDeploymentStore.getState().authMode).toBe("openrouter");
    expect(screen.getByText("Could not update: Bo. Retry before continuing.")).toBeTruthy();
    expect(screen.queryByText("OpenRouter is selected.")).toBeNull();
    expect(onReady).not.toHaveBeenCalled();

    fireEvent.click(button("Retry updating agents"));
    await settle();
    expect(reload).toHaveBeenCalledTimes(1);
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/Could not update/)).toBeNull();
  });

  it("folds away in the providers tab unless selected, and restores the previous provider", async () => {
    vi.spyOn(api, "getOpenRouter").mockResolvedValue({ key_set: true, model: "anthropic/claude-sonnet-4.5" });
    vi.spyOn(api, "getOpenRouterModels").mockResolvedValue({ ...catalog, stale: true });
    vi.spyOn(api, "restoreOpenRouter").mockResolvedValue({ auth_mode: "subscription", reload: { failed: [] } });
    useDeploymentStore.getState().update({ auth_mode: "openrouter" });
    render(<OpenRouterSection />);
    await settle();
    expect(document.querySelector("[data-openrouter-toggle]")?.textContent).toBe("OpenRouter · selected−");
    expect(screen.getByText("Showing the last available model catalog.")).toBeTruthy();
    fireEvent.click(button("Restore previous provider"));
    await settle();
    expect(useDeploymentStore.getState().authMode).toBe("subscription");
    expect(screen.getByText("Previous provider restored.")).toBeTruthy();
  });
});

describe("the workspace's Claude Code section", () => {
  it("signs in with a pasted code: the field empties only once the code is taken, and a played attempt opens nothing", async () => {
    const waiting = { attempt_id: ID, state: "waiting", url: null, error: null, simulated: true };
    const played = { auth_mode: "subscription", connected: false, attempt: waiting, simulated: true };
    vi.spyOn(api, "getCloudClaudeAccount").mockResolvedValue(played);
    const submit = vi
      .spyOn(api, "submitCloudClaudeCode")
      .mockRejectedValueOnce(new ApiError(422, '{"detail": "the code must be one word without spaces"}'))
      .mockResolvedValue({ ...waiting, state: "verifying" });
    render(<CloudClaudeSection />);
    await settle();
    expect(screen.getByText("Current billing: Claude subscription. A saved API key is never used automatically.", { exact: false })).toBeTruthy();
    expect(screen.getByText(/^Simulated sign-in: there is no Anthropic page to open/)).toBeTruthy();
    expect(screen.queryByText("Open Anthropic sign-in")).toBeNull();
    const code = screen.getByLabelText("One-time code") as HTMLInputElement;
    expect(button("Submit code").disabled).toBe(true);
    fireEvent.change(code, { target: { value: "two words" } });
    fireEvent.click(button("Submit code"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("the code must be one word without spaces");
    expect(code.value).toBe("two words");
    fireEvent.change(code, { target: { value: " one-word " } });
    fireEvent.click(button("Submit code"));
    await settle();
    expect(submit).toHaveBeenLastCalledWith(ID, "one-word");
    expect(screen.getByText("Claude Code is checking your sign-in…")).toBeTruthy();
  });

  it.each([
    ["an address on another host", "https://evil.example/oauth/authorize?x=1", false],
    ["Anthropic's sign-in page", "https://claude.ai/oauth/authorize?code=true&state=s", true],
  ])("with %s the link shows: %s", async (_label, url, shown) => {
    const openWindow = vi.spyOn(window, "open").mockReturnValue(null);
    vi.spyOn(api, "getCloudClaudeAccount").mockResolvedValue({ auth_mode: "subscription", connected: false, attempt: { attempt_id: ID, state: "waiting", url } });
    render(<CloudClaudeSection />);
    await settle();
    const link = screen.queryByText("Open Anthropic sign-in");
    expect(link !== null).toBe(shown);
    expect(screen.queryByText(/is not Anthropic's, so Tamsel did not open it/) !== null).toBe(!shown);
    if (link) {
      fireEvent.click(link);
      await settle();
      expect(openWindow).toHaveBeenCalledWith(url, "_blank", "noopener,noreferrer");
    }
  });
});

describe("the hosted provider step", () => {
  it("starts on the subscription, and API-key billing goes on only once every agent switched", async () => {
    vi.spyOn(api, "getCloudClaudeAccount").mockResolvedValue({ auth_mode: "api_key", connected: false, attempt: null });
    vi.spyOn(api, "verifyAuth").mockResolvedValue({ auth_state: "ok", checked: true });
    const select = vi
      .spyOn(api, "selectCloudBilling")
      .mockRejectedValueOnce(new ApiError(409, '{"detail": "Save an Anthropic API key before choosing API-key billing."}'))
      .mockRejectedValueOnce(new TypeError("Failed to fetch"))
      .mockResolvedValueOnce({ reload: { failed: ["Ana", "Bo"] } })
      .mockResolvedValueOnce({ reload: { failed: [] } });
    useDeploymentStore.getState().update({ deployment: "hosted", auth_mode: "api_key" });
    const onVerified = vi.fn();
    render(<HostedProviderStep keyWorks onVerified={onVerified} />);
    await settle();
    expect((screen.getByRole("radio", { name: "Claude subscription" }) as HTMLInputElement).checked).toBe(true);
    expect(document.querySelector("[data-cloud-claude]")).toBeTruthy();

    fireEvent.click(screen.getByRole("radio", { name: "Anthropic API key" }));
    await settle();
    expect(screen.getByText("API-key billing applies to all agents and is charged per token.")).toBeTruthy();
    for (const expected of [
      "Save an Anthropic API key before choosing API-key billing.",
      "Could not select API-key billing. Try again.",
      "Could not update: Ana, Bo. Try Continue again.",
    ]) {
      fireEvent.click(button("Continue"));
      await settle();
      expect(screen.getByRole("alert").textContent).toBe(expected);
      expect(onVerified).not.toHaveBeenCalled();
    }
    fireEvent.click(button("Continue"));
    await settle();
    expect(select).toHaveBeenLastCalledWith("api_key");
    expect(onVerified).toHaveBeenCalledTimes(1);
  });
});
