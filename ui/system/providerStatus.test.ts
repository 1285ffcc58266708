import { describe, expect, it } from "vitest";
import { providerStatus, type ProviderStatusInput } from "./providerStatus";

const base: ProviderStatusInput = { connected: true, authSignedOut: false, authMessage: null, hosted: false, authMode: "subscription", engines: {} };

describe("the provider status card", () => {
  it.each([
    ["connection down, whatever the sign-in", { connected: false, authSignedOut: true }, "unreachable", "Can't reach Tamsel's background service", "Running on your computer. The background service may be stopped."],
    ["hosted workspace unreachable", { connected: false, hosted: true }, "unreachable", "Can't reach your workspace", "Your Tamsel Cloud workspace isn't answering right now."],
    ["signed out with the daemon's message", { authSignedOut: true, authMessage: "Token expired" }, "signed-out", "Signed out of Claude", "Token expired"],
    ["signed out without a message", { authSignedOut: true }, "signed-out", "Signed out of Claude", "Not signed in to Claude"],
    ["signed out but ChatGPT connected", { authSignedOut: true, engines: { codex: { connected: true } } }, "fine", "Connected", "Running on your computer."],
    ["OpenRouter", { authSignedOut: true, authMode: "openrouter", authMessage: "Out of credits" }, "signed-out", "OpenRouter needs attention", "Out of credits"],
    ["hosted key, message about Claude", { authSignedOut: true, hosted: true, authMode: "api_key", authMessage: "Claude sign-in expired" }, "signed-out", "Your Anthropic API key is missing or invalid", "Add a working key below."],
    ["hosted key, other message", { authSignedOut: true, hosted: true, authMode: "api_key", authMessage: "Key revoked" }, "signed-out", "Your Anthropic API key is missing or invalid", "Key revoked"],
    ["hosted subscription signed out", { authSignedOut: true, hosted: true, authMode: "subscription" }, "signed-out", "Signed out of Claude", "Not signed in to Claude"],
    ["fine on this computer", {}, "fine", "Connected", "Running on your computer."],
    ["fine in the cloud", { hosted: true }, "fine", "Connected to your workspace", "Running in Tamsel Cloud."],
  ] as const)("%s", (_name, patch, tone, title, detail) => {
    expect(providerStatus({ ...base, ...patch })).toEqual({ tone, title, detail });
  });
});
