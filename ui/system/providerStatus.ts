// The status card at the top of "AI providers": can the agents think right now,
// and if not, what stands in the way. It says what replies really come from:
// never "Connected" while every reply would be a demo reply or come from an
// account this computer only plays.

import type { EngineState, RepliesFrom } from "../core/api/types";

export interface ProviderStatusInput {
  /** The active agent's chat connection is open. */
  connected: boolean;
  authSignedOut: boolean;
  authMessage: string | null | undefined;
  hosted: boolean;
  authMode: string | null;
  engines: Record<string, EngineState | undefined>;
  /** Where a new agent's replies come from, as the daemon last said; null when it has not. */
  repliesFrom?: RepliesFrom | null;
}

export type StatusTone = "fine" | "unreachable" | "signed-out" | "demo";

export interface StatusCard {
  tone: StatusTone;
  title: string;
  detail: string;
}

/** An engine account that really answers: connected, and not played by the stand-in service. */
function realEngine(engine: EngineState | undefined): boolean {
  return engine?.connected === true && engine.simulated !== true;
}

/** The sentence naming what writes the replies, or null when the daemon did not say. */
export function repliesSentence(from: RepliesFrom | null | undefined): string | null {
  if (!from) return null;
  const model = from.model?.trim() || null;
  switch (from.provider) {
    case "claude_code":
      return "Replies come from Claude Code.";
    case "local_server":
      return model ? `Replies come from ${model} on your local model server.` : "Replies come from your local model server.";
    case "openrouter":
      return model ? `Replies come from ${model} through OpenRouter.` : "Replies come through OpenRouter.";
    case "openai":
      return model ? `Replies come from ${model}.` : null;
    default:
      return null;
  }
}

export function providerStatus(input: ProviderStatusInput): StatusCard {
  const { connected, authSignedOut, hosted, authMode, engines, repliesFrom } = input;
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
  const otherEngineUsable = realEngine(engines.codex) || realEngine(engines.gemini);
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
  if (repliesFrom?.provider === "demo" && !otherEngineUsable) {
    return {
      tone: "demo",
      title: "No model connected",
      detail: hosted
        ? "Your agents answer with demo replies until a model is connected."
        : "Running on your computer. Your agents answer with demo replies until you connect a model below.",
    };
  }
  if (hosted) return { tone: "fine", title: "Connected to your workspace", detail: "Running in Tamsel Cloud." };
  const names = repliesSentence(repliesFrom);
  return { tone: "fine", title: "Connected", detail: names ? `Running on your computer. ${names}` : "Running on your computer." };
}
