// Where each agent's next turn really goes, as the daemon reports it in the
// agent list (`runs_on`): the demo engine, a model server, OpenRouter or
// Claude Code. The header names that, not what the agent's settings would
// like it to run on; the roster poll keeps it current.

import { create } from "zustand";
import { isObject } from "../guards";

export type RunsOnProvider = "demo" | "openai" | "openrouter" | "local_server" | "claude_code";

export interface RunsOn {
  provider: RunsOnProvider | string;
  model: string | null;
}

interface RunsOnState {
  bySlug: Record<string, RunsOn>;
}

export const useRunsOnStore = create<RunsOnState>()(() => ({ bySlug: {} }));

export function readRunsOn(value: unknown): RunsOn | null {
  if (!isObject(value) || typeof value.provider !== "string" || value.provider === "") return null;
  return { provider: value.provider, model: typeof value.model === "string" && value.model !== "" ? value.model : null };
}

/** Takes the agent list's entries ({slug, runs_on}); only a change is written, so the header redraws only then. */
export function noteRunsOn(entries: readonly unknown[]): void {
  const next: Record<string, RunsOn> = {};
  for (const entry of entries) {
    if (!isObject(entry) || typeof entry.slug !== "string") continue;
    const runsOn = readRunsOn(entry.runs_on);
    if (runsOn) next[entry.slug] = runsOn;
  }
  const current = useRunsOnStore.getState().bySlug;
  const same =
    Object.keys(next).length === Object.keys(current).length &&
    Object.entries(next).every(([slug, r]) => current[slug]?.provider === r.provider && current[slug]?.model === r.model);
  if (!same) useRunsOnStore.setState({ bySlug: next });
}

export interface RunsOnPill {
  label: string;
  title: string;
  /** Clicking it opens "AI providers", where this is changed. */
  opensProviders: boolean;
}

/**
 * The model pill of an agent that runs on something other than Claude's own
 * controls: the demo engine, the local model server, its own server, or
 * OpenRouter where no OpenRouter menu serves it. Null for Claude Code, for
 * OpenRouter with its menu (those pills choose the model), and while nothing
 * is known yet.
 */
export function runsOnPill(runsOn: RunsOn | null | undefined, openRouterMenu = false): RunsOnPill | null {
  if (!runsOn) return null;
  switch (runsOn.provider) {
    case "openrouter":
      return openRouterMenu
        ? null
        : { label: runsOn.model ?? "OpenRouter", title: `OpenRouter model: ${runsOn.model ?? "account default"}.`, opensProviders: false };
    case "demo":
      return {
        label: "Demo",
        title: "No model is connected, so the demo engine writes these replies. Click to connect one in AI providers.",
        opensProviders: true,
      };
    case "local_server":
      return {
        label: runsOn.model ?? "Local model",
        title: `Local model server: ${runsOn.model ?? "its default model"}. Every agent runs on it. Click to change it in AI providers.`,
        opensProviders: true,
      };
    case "openai":
      return {
        label: runsOn.model ?? "Own model server",
        title: `This agent's own model server, set in its quor.yaml: ${runsOn.model ?? "its default model"}.`,
        opensProviders: false,
      };
    default:
      return null;
  }
}

/** Whether the agent's turns run on Claude (Claude Code), where Claude's thinking effort applies; unknown counts as yes until the daemon says. */
export function runsOnClaude(runsOn: RunsOn | null | undefined): boolean {
  return !runsOn || runsOn.provider === "claude_code";
}

/** The provider a retry notice names, by the engine the frame gives. */
export function busyProviderName(engine: unknown): string {
  switch (engine) {
    case "gemini":
      return "Gemini";
    case "codex":
      return "ChatGPT";
    case "local":
      return "The local model server";
    case "openai":
      return "The model server";
    case "openrouter":
      return "OpenRouter";
    default:
      return "Claude";
  }
}
