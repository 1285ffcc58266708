// The status card at the top of "AI providers": can the agents think right now,
// and if not, what stands in the way.

import type { EngineState } from "../core/api/types";

export interface ProviderStatusInput {
  /** The active agent's chat connection is open. */
  connected: boolean;
  authSignedOut: boolean;
  authMessage: string | null | undefined;
  hosted: boolean;
  authMode: string | null;
  engines: Record<string, EngineState | undefined>;
}

export type StatusTone = "fine" | "unreachable" | "signed-out";

export interface StatusCard {
  tone: StatusTone;
  title: string;
  detail: string;
}

export function providerStatus(input: ProviderStatusInput): StatusCard {
  const { connected, authSignedOut, hosted, authMode, engines } = input;
  const message = input.authMessage?.trim() || null;
  if (!connected) {
    return hosted
      ? { tone: "unreachable", title: "Can't reach your workspace", detail: "Your Tamsel Cloud workspace isn't answering right now." }
      : {
          tone: "unreachable",
          title: "Can't reach Tamsel's background service",
          detail: "Running on your computer. The background service may be stopped.",
        };
  }
  const otherEngineUsable = engines.codex?.connected === true || engines.gemini?.connected === true;
  if (authSignedOut && !otherEngineUsable) {
    if (authMode === "openrouter") {
      return { tone: "signed-out", title: "OpenRouter needs attention", detail: message ?? "Not signed in to Claude" };
    }
    if (hosted && authMode !== "subscription") {
      return {
        tone: "signed-out",
        title: "Your Anthropic API key is missing or invalid",
        detail: message && !/\bClaude\b/.test(message) ? message : "Add a working key below.",
      };
    }
    return { tone: "signed-out", title: "Signed out of Claude", detail: message ?? "Not signed in to Claude" };
  }
  return hosted
    ? { tone: "fine", title: "Connected to your workspace", detail: "Running in Tamsel Cloud." }
    : { tone: "fine", title: "Connected", detail: "Running on your computer." };
}
