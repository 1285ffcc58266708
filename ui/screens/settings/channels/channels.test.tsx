import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, ApiError } from "../../../core/api";
import type { AgentConfig } from "../../../core/api/types";
import { readWhatsApp } from "../../../core/settings/whatsapp";
import { ChannelsTab } from "./ChannelsTab";
import { PairedSenders } from "./WhatsAppLists";
import { stubNotEnforced } from "../../../core/testing/notEnforced";

const settle = () => act(async () => {});
const props = { agentId: "ana", agentName: "Ana", onScopeChange: () => {} };

function daemon(initial: AgentConfig) {
  const state = { doc: structuredClone(initial), puts: [] as Array<{ doc: AgentConfig; description?: string | null }>, secrets: new Map<string, string>() };
  vi.spyOn(api, "getAgentConfig").mockImplementation(async () => structuredClone(state.doc));
  vi.spyOn(api, "putAgentConfig").mockImplementation(async (_id, doc, description) => {
    state.puts.push({ doc, description });
    state.doc = structuredClone(doc);
    return { reloaded: { changes: [] } } as never;
  });
  vi.spyOn(api, "listAgentSecrets").mockImplementation(async () => ({
    secrets: [...state.secrets.keys()].map((key) => ({ key, set: true, scope: "agent" })),
  }));
  vi.spyOn(api, "setAgentSecret").mockImplementation(async (_a, name, value) => {
    if (value === "bad") throw new ApiError(422, '{"detail":"That is not a key."}');
    state.secrets.set(name, value);
    return { reloaded: null, reload_failed: false };
  });
  vi.spyOn(api, "deleteAgentSecret").mockImplementation(async (_a, name) => {
    state.secrets.delete(name);
    return { reloaded: null };
  });
  return state;
}

const field = (name: string) => document.querySelector(`[data-agent-secret="${name}"]`) as HTMLElement;

beforeEach(() => {
  stubNotEnforced();
  vi.spyOn(api, "getWhatsApp").mockResolvedValue({ enabled: false, transport: "cloud", transports: ["cloud", "sidecar"] });
  vi.spyOn(api, "getTelegramStatus").mockResolvedValue({ state: "off", error: null, bot_username: null, restart_required: false });
  vi.spyOn(api, "getAgentConfigErrors").mockResolvedValue({ config_errors: [] });
});
afterEach(() => vi.restoreAllMocks());

describe("agent secret field", () => {
  it("keeps a refused value with its error, clears an accepted one and never shows it again", async () => {
    const d = daemon({});
    render(<ChannelsTab {...props} />);
    await settle();
    const key = field("TAMSEL_ELEVENLABS_API_KEY");
    const input = within(key).getByLabelText("ElevenLabs API key") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "bad" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    expect(within(key).getByRole("alert").textContent).toBe("That is not a key.");
    expect(input.value).toBe("bad");
    fireEvent.change(input, { target: { value: "  sk-secret  " } });
    fireEvent.click(within(key).getByText("Save"));
    await settle();
    expect(d.secrets.get("TAMSEL_ELEVENLABS_API_KEY")).toBe("sk-secret");
    expect(key.textContent).toContain("•••••••• (set)");
    expect(key.textContent).not.toContain("sk-secret");
    fireEvent.click(within(key).getByText("Remove"));
    await settle();
    expect(d.secrets.has("TAMSEL_ELEVENLABS_API_KEY")).toBe(false);
    expect(key.textContent).toContain("not set");
  });

  it("moves a plain token out of quor.yaml, and refuses when the file no longer holds one", async () => {
    const d = daemon({ telegram: { enabled: true, token: "123:plain" } });
    render(<ChannelsTab {...props} />);
    await settle();
    const key = field("TAMSEL_TELEGRAM_BOT_TOKEN");
    expect(key.textContent).toContain("(set in quor.yaml)");
    fireEvent.click(within(key).getByText("Replace"));
    d.doc = { telegram: { enabled: true, token: "${QUOR_TELEGRAM_TOKEN}" } };
    fireEvent.click(within(key).getByText("Move current key"));
    await settle();
    expect(within(key).getByRole("alert").textContent).toBe("quor.yaml has no Telegram bot token to move any more. Paste the key instead.");
    expect(d.secrets.size).toBe(0);
    d.doc = { telegram: { enabled: true, token: "123:plain" } };
    fireEvent.click(within(key).getByText("Move current key"));
    await settle();
    expect(d.secrets.get("TAMSEL_TELEGRAM_BOT_TOKEN")).toBe("123:plain");
    expect(d.doc).toEqual({ telegram: { enabled: true } });
    expect(d.puts.at(-1)?.description).toBe("Move the Telegram bot token to the secret store");
  });
});

describe("Telegram section", () => {
  it("adds typed ids on save, stops on a bad one, and writes only what changed", async () => {
    const d = daemon({ telegram: { enabled: true, allowed_user_ids: "1, 2", extra: "keep" } });
    render(<ChannelsTab {...props} />);
    await settle();
    const people = screen.getByLabelText("People who can message it");
    fireEvent.change(people, { target: { value: "-100123" } });
    fireEvent.click(screen.getByText("Save changes"));
    await settle();
    expect(screen.getByText("User ids are positive numbers. -100123 looks like a group id: add it under Groups it answers in.")).toBeTruthy();
    expect(d.puts).toEqual([]);
    fireEvent.change(people, { target: { value: "007" } });
    fireEvent.change(screen.getByLabelText("Groups it only listens to"), { target: { value: "-1001234567890" } });
    fireEvent.click(screen.getByText("Save changes"));
    await settle();
    expect(d.puts[0].description).toBe("Update Telegram settings");
    expect(d.doc).toEqual({
      telegram: { enabled: true, allowed_user_ids: [1, 2, 7], allowed_chat_ids: [-1001234567890], listen_only_chat_ids: [-1001234567890], extra: "keep" },
    });
  });

  it("says how the bot runs now, and shows the restart notice while a saved change waits for it", async () => {
    daemon({ telegram: { enabled: true } });
    const status = vi.spyOn(api, "getTelegramStatus").mockResolvedValue({
      state: "failed",
      error: "Telegram refused the bot token (401 Unauthorized). Copy the token from @BotFather again and save it, then restart the agent.",
      restart_required: true,
    });
    const restart = vi.spyOn(api, "stopAgent").mockResolvedValue({} as never);
    vi.spyOn(api, "startAgent").mockResolvedValue({} as never);
    render(<ChannelsTab {...props} />);
    await settle();
    const line = document.querySelector("[data-telegram-state]") as HTMLElement;
    expect(line.dataset.telegramState).toBe("failed");
    expect(line.textContent).toContain("Telegram refused the bot token");
    const section = document.querySelector('[data-settings-section="telegram"]') as HTMLElement;
    expect(within(section).getByText("Restart applies these changes and ends the current conversation.")).toBeTruthy();

    status.mockResolvedValue({ state: "running", error: null, bot_username: "ana_bot", restart_required: false });
    fireEvent.click(within(section).getByText("Restart"));
    await settle();
    expect(restart).toHaveBeenCalledWith("ana");
    expect(document.querySelector("[data-telegram-state]")?.textContent).toBe("Connected as @ana_bot.");
    expect(section.querySelector("[data-restart-notice]")).toBeNull();
  });
});

describe("the recently blocked senders", () => {
  it("are asked for only while the window has the focus, and at once when it gets it", async () => {
    const recent = vi.spyOn(api, "getRecentUnpaired").mockResolvedValue({ senders: [{ sender: "+5218112345678" }] });
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const form = readWhatsApp({ enabled: true, transport: "cloud", transports: ["cloud"] });
    render(<PairedSenders agentId="ana" form={form} saved={form} setForm={() => {}} />);
    await settle();
    expect(recent).not.toHaveBeenCalled();
    focused.mockReturnValue(true);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(recent).toHaveBeenCalledTimes(1);
    expect(screen.getByText("+5218112345678")).toBeTruthy();
  });
});
