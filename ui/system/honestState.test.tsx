import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { api } from "../core/api";
import { deploymentPatch } from "../core/deployment";
import { runtimeLabel } from "../screens/onboarding/runtime";
import { ClaudeAccountBlock } from "./ClaudeAccount";
import type { ProviderContext } from "./ProvidersTab";
import { SimulatedMark, simulatedSuffix } from "./Simulated";

const settle = () => act(async () => {});
const ctx: ProviderContext = {
  connected: true,
  authSignedOut: false,
  authMessage: "Claude Code isn't installed on this computer.",
  signingIn: false,
  onClaudeLogin: () => {},
  hosted: false,
  authMode: "subscription",
  cloudClaudeLogin: false,
  engines: {},
  repliesFrom: null,
};

afterEach(() => vi.restoreAllMocks());

describe("nothing claims what is not there", () => {
  it("shows a Claude account without Claude Code as not installed, with nothing to sign in or out of", async () => {
    vi.spyOn(api, "getAuthState").mockResolvedValue({ auth_state: "not_installed", claude_installed: false } as never);
    render(<ClaudeAccountBlock {...ctx} />);
    await settle();
    expect(document.querySelector("[data-claude-installed]")?.textContent).toBe("Not installed");
    expect(screen.getByText("Tamsel couldn't find the Claude Code CLI on this machine.")).toBeTruthy();
    expect(document.querySelector("[data-claude-sign-out], [data-claude-sign-in]")).toBeNull();
  });

  it("keeps the sign-out for an installed Claude Code", async () => {
    vi.spyOn(api, "getAuthState").mockResolvedValue({ auth_state: "ok", claude_installed: true } as never);
    render(<ClaudeAccountBlock {...ctx} authMessage={null} />);
    await settle();
    expect(document.querySelector("[data-claude-sign-out]")).toBeTruthy();
    expect(document.querySelector("[data-claude-installed]")).toBeNull();
  });

  it.each([
    [{ connected: true, simulated: true }, true],
    [{ connected: true }, false],
    [{ simulated: "yes" }, false],
    [null, false],
  ])("marks %j as simulated: %s", (record, marked) => {
    const { container } = render(<SimulatedMark of={record} />);
    expect(container.querySelector("[data-simulated]")?.textContent ?? null).toBe(marked ? "simulated" : null);
    expect(simulatedSuffix(record)).toBe(marked ? " (simulated)" : "");
  });

  it("names a runtime whose account the daemon only plays as simulated, all the way from its reply", () => {
    const { engines } = deploymentPatch({ engines: { codex: { available: true, simulated: true }, gemini: { available: true } } });
    expect(runtimeLabel("codex", engines)).toBe("ChatGPT (simulated)");
    expect(runtimeLabel("gemini", engines)).toBe("Gemini subscription");
    expect(runtimeLabel("claude", engines)).toBe("Claude");
  });
});
