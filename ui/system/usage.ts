// Today's usage and spend across all agents, as the "Usage & spend" block
// shows it: one sum of the daemon's per-agent totals, the spend card's amount
// and caption, and the detail lines.

import { isObject } from "../core/guards";

export const USAGE_COUNTERS = [
  "input",
  "output",
  "cache_read",
  "cache_creation",
  "total",
  "cost_usd",
  "metered_cost_usd",
  "metered_turns",
  "estimated_cost_usd",
  "estimated_turns",
  "unavailable_cost_turns",
  "openrouter_turns",
  "openrouter_billed_usd",
  "openrouter_billed_calls",
  "openrouter_pending_calls",
  "openrouter_unbilled_calls",
  "openrouter_byok_upstream_usd",
] as const;

export type UsageCounter = (typeof USAGE_COUNTERS)[number];

export interface EngineCost {
  engine: string;
  cost_reported: boolean;
}

export interface UsageSum extends Record<UsageCounter, number> {
  by_engine: EngineCost[];
  /** Pending OpenRouter calls of agents that are running. */
  pendingRunning: number;
  /** Pending OpenRouter calls of agents that are not running. */
  pendingStopped: number;
}

export interface AgentUsage {
  /** The agent's run status ("running", "stopped", …). */
  status: string;
  /** The `today` member of the agent's usage reply. */
  today: unknown;
}

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** Adds up every agent's totals of today; a missing or unreadable member counts as 0. */
export function sumUsage(agents: readonly AgentUsage[]): UsageSum {
  const sum = Object.fromEntries(USAGE_COUNTERS.map((k) => [k, 0])) as Record<UsageCounter, number>;
  const byEngine: EngineCost[] = [];
  let pendingRunning = 0;
  let pendingStopped = 0;
  for (const { status, today } of agents) {
    if (!isObject(today)) continue;
    for (const key of USAGE_COUNTERS) sum[key] += num(today[key]);
    const pending = num(today.openrouter_pending_calls);
    if (status === "running") pendingRunning += pending;
    else pendingStopped += pending;
    if (Array.isArray(today.by_engine)) {
      for (const e of today.by_engine) {
        if (isObject(e) && typeof e.engine === "string") byEngine.push({ engine: e.engine, cost_reported: e.cost_reported === true });
      }
    }
  }
  return { ...sum, by_engine: byEngine, pendingRunning, pendingStopped };
}

/** Dollars with two decimals, or four below one cent so a small spend never reads as nothing. */
export function formatSpend(usd: number): string {
  return `$${usd < 0.01 ? usd.toFixed(4) : usd.toFixed(2)}`;
}

const UNREPORTED_NAMES: ReadonlyArray<[string, string]> = [
  ["gemini", "Gemini subscription"],
  ["codex", "ChatGPT plan"],
];

/** The engines whose costs are not reported, by name, in a fixed order. */
export function unreportedEngines(byEngine: readonly EngineCost[]): string[] {
  return UNREPORTED_NAMES.filter(([engine]) => byEngine.some((e) => e.engine === engine && !e.cost_reported)).map(([, name]) => name);
}

export interface SpendCard {
  amount: string;
  caption: string;
  metered: boolean;
}

export interface BillingContext {
  hosted: boolean;
  authMode: string | null;
}

export function spendCard(sum: UsageSum, ctx: BillingContext): SpendCard {
  const metered = sum.metered_turns > 0 || sum.metered_cost_usd > 0;
  const unreported = unreportedEngines(sum.by_engine);
  const names = unreported.join(" and ");
  if (!metered && unreported.length > 0) return { amount: "Not reported", caption: names, metered: false };
  if (ctx.authMode === "openrouter" && sum.openrouter_turns === 0 && !metered) {
    return { amount: "—", caption: "No recorded usage", metered: false };
  }
  if (metered) {
    return {
      amount: formatSpend(sum.metered_cost_usd),
      caption: unreported.length > 0 ? `API key; ${names} cost not reported` : "metered (API key)",
      metered: true,
    };
  }
  const caption =
    sum.openrouter_turns !== 0
      ? "Anthropic metered usage"
      : ctx.hosted && ctx.authMode !== "subscription"
        ? "API key"
        : "subscription";
  return { amount: "$0.00", caption, metered: false };
}

function count(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

const money4 = (usd: number) => `$${usd.toFixed(4)}`;

export interface DetailLine {
  key: string;
  text: string;
  warn: boolean;
}

export function usageDetailLines(sum: UsageSum): DetailLine[] {
  const lines: DetailLine[] = [];
  if (sum.openrouter_billed_calls !== 0 || sum.openrouter_billed_usd !== 0) {
    lines.push({
      key: "billed",
      text: `Billed by OpenRouter: ${money4(sum.openrouter_billed_usd)} (${count(sum.openrouter_billed_calls, "call")})`,
      warn: false,
    });
  }
  if (sum.openrouter_byok_upstream_usd !== 0) {
    lines.push({
      key: "byok",
      text: `Plus ${money4(sum.openrouter_byok_upstream_usd)} billed to your own provider keys (BYOK)`,
      warn: false,
    });
  }
  if (sum.pendingRunning !== 0) {
    lines.push({ key: "pending", text: `Waiting for OpenRouter to bill ${count(sum.pendingRunning, "call")}`, warn: false });
  }
  if (sum.pendingStopped !== 0) {
    lines.push({
      key: "pending-stopped",
      text: `${count(sum.pendingStopped, "call")} will be checked when their agent next runs`,
      warn: false,
    });
  }
  if (sum.openrouter_unbilled_calls !== 0) {
    lines.push({ key: "unbilled", text: `No OpenRouter bill found for ${count(sum.openrouter_unbilled_calls, "call")}`, warn: true });
  }
  if (sum.estimated_turns !== 0) {
    lines.push({
      key: "estimate",
      text: `OpenRouter estimate for the same turns: ${money4(sum.estimated_cost_usd)} (${count(sum.estimated_turns, "turn")})`,
      warn: true,
    });
  }
  if (sum.unavailable_cost_turns !== 0) {
    lines.push({ key: "unavailable", text: `Cost unavailable for ${count(sum.unavailable_cost_turns, "turn")}.`, warn: true });
  }
  return lines;
}

/** OpenRouter's own record of each charge. */
export const OPENROUTER_ACTIVITY_URL = "https://openrouter.ai/activity";
