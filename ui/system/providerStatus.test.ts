import { describe, expect, it } from "vitest";
import { providerStatus, type ProviderStatusInput } from "./providerStatus";

const claude = { provider: "claude_code", model: null };
const demo = { provider: "demo", model: "demo" };
const base: ProviderStatusInput = {
  connected: true,
  authSignedOut: false,
  authMessage: null,
  hosted: false,
  authMode: "subscription",
  engines: {},
  repliesFrom: claude,
};
const DEMO_DETAIL = "Running on your computer. Your agents answer with demo replies until you connect a model below.";

describe("the provider status card", () => {
  it.each([
    ["connection down, whatever the sign-in", { connected: false, authSignedOut: true }, "unreachable", "Can't reach Tamsel's background service", "Running on your computer. The background service may be stopped."],
    ["hosted workspace unreachable", { connected: false, hosted: true }, "unreachable", "Can't reach your workspace", "Your Tamsel Cloud workspace isn't answering right now."],
    ["signed out with the daemon's message", { authSignedOut: true, authMessage: "Token expired" }, "signed-out", "Signed out of Claude", "Token expired"],
    ["signed out without a message", { authSignedOut: true }, "signed-out", "Signed out of Claude", "Not signed in to Claude"],
    ["signed out but a real ChatGPT account connected", { authSignedOut: true, engines: { codex: { connected: true } } }, "fine", "Connected", "Running on your computer. Replies come from Claude Code."],
    ["signed out with only a played ChatGPT account", { authSignedOut: true, engines: { codex: { connected: true, simulated: true } } }, "signed-out", "Signed out of Claude", "Not signed in to Claude"],
    ["OpenRouter", { authSignedOut: true, authMode: "openrouter", authMessage: "Out of credits" }, "signed-out", "OpenRouter needs attention", "Out of credits"],
    ["hosted key, message about Claude", { authSignedOut: true, hosted: true, authMode: "api_key", authMessage: "Claude sign-in expired" }, "signed-out", "Your Anthropic API key is missing or invalid", "Add a working key below."],
    ["hosted key, other message", { authSignedOut: true, hosted: true, authMode: "api_key", authMessage: "Key revoked" }, "signed-out", "Your Anthropic API key is missing or invalid", "Key revoked"],
    ["hosted subscription signed out", { authSignedOut: true, hosted: true, authMode: "subscription" }, "signed-out", "Signed out of Claude", "Not signed in to Claude"],
    ["nothing real set up", { repliesFrom: demo }, "demo", "No model connected", DEMO_DETAIL],
    ["demo replies beside a played Gemini account", { repliesFrom: demo, engines: { gemini: { connected: true, simulated: true } } }, "demo", "No model connected", DEMO_DETAIL],
    ["a played hosted workspace", { repliesFrom: demo, hosted: true }, "demo", "No model connected", "Your agents answer with demo replies until a model is connected."],
    ["Claude Code signed in", {}, "fine", "Connected", "Running on your computer. Replies come from Claude Code."],
    ["the local model server", { repliesFrom: { provider: "local_server", model: "qwen2.5:7b" } }, "fine", "Connected", "Running on your computer. Replies come from qwen2.5:7b on your local model server."],
    ["OpenRouter for every agent", { authMode: "openrouter", repliesFrom: { provider: "openrouter", model: "openai/gpt-5" } }, "fine", "Connected", "Running on your computer. Replies come from openai/gpt-5 through OpenRouter."],
    ["a daemon that does not say", { repliesFrom: null }, "fine", "Connected", "Running on your computer."],
    ["fine in the cloud", { hosted: true }, "fine", "Connected to your workspace", "Running in Tamsel Cloud."],
  ] as const)("%s", (_name, patch, tone, title, detail) => {
    expect(providerStatus({ ...base, ...patch })).toEqual({ tone, title, detail });
  });
});
