import { describe, expect, it } from "vitest";
import { formatSpend, spendCard, sumUsage, usageDetailLines } from "./usage";

const desktop = { hosted: false, authMode: "subscription" };

describe("usage and spend", () => {
  it("adds up every agent, counting missing or unreadable members as 0 and splitting pending calls by run state", () => {
    const sum = sumUsage([
      { status: "running", today: { total: 1200, metered_cost_usd: 0.003, metered_turns: 1, openrouter_pending_calls: 2, by_engine: [{ engine: "claude", cost_reported: true }] } },
      { status: "stopped", today: { total: "lots", metered_cost_usd: 0.001, openrouter_pending_calls: 1, by_engine: [{ engine: "codex", cost_reported: false }] } },
      { status: "running", today: null },
    ]);
    expect(sum.total).toBe(1200);
    expect(sum.metered_cost_usd).toBeCloseTo(0.004);
    expect([sum.pendingRunning, sum.pendingStopped]).toEqual([2, 1]);
    expect(sum.by_engine.map((e) => e.engine)).toEqual(["claude", "codex"]);
  });

  it.each([
    [0.004, "$0.0040"],
    [0.0001, "$0.0001"],
    [1.5, "$1.50"],
    [0.01, "$0.01"],
  ])("%s dollars read %s", (usd, text) => {
    expect(formatSpend(usd)).toBe(text);
  });

  const sum = (today: Record<string, unknown>) => sumUsage([{ status: "running", today }]);

  it.each([
    ["a ChatGPT plan that does not report costs", sum({ by_engine: [{ engine: "codex", cost_reported: false }] }), desktop, { amount: "Not reported", caption: "ChatGPT plan", metered: false }],
    ["both unreported engines, in order", sum({ by_engine: [{ engine: "codex", cost_reported: false }, { engine: "gemini", cost_reported: false }] }), desktop, { amount: "Not reported", caption: "Gemini subscription and ChatGPT plan", metered: false }],
    ["OpenRouter without recorded usage", sum({}), { hosted: false, authMode: "openrouter" }, { amount: "—", caption: "No recorded usage", metered: false }],
    ["a small metered spend", sum({ metered_turns: 1, metered_cost_usd: 0.004 }), desktop, { amount: "$0.0040", caption: "metered (API key)", metered: true }],
    ["metered next to an unreported engine", sum({ metered_turns: 2, metered_cost_usd: 1.5, by_engine: [{ engine: "gemini", cost_reported: false }] }), desktop, { amount: "$1.50", caption: "API key; Gemini subscription cost not reported", metered: true }],
    ["the subscription", sum({ total: 10 }), desktop, { amount: "$0.00", caption: "subscription", metered: false }],
    ["a hosted API key", sum({}), { hosted: true, authMode: "api_key" }, { amount: "$0.00", caption: "API key", metered: false }],
    ["OpenRouter turns", sum({ openrouter_turns: 3 }), { hosted: false, authMode: "openrouter" }, { amount: "$0.00", caption: "Anthropic metered usage", metered: false }],
  ])("the spend card for %s", (_name, s, ctx, expected) => {
    expect(spendCard(s, ctx)).toEqual(expected);
  });

  it("shows each detail line only when its number is not zero, with four decimals and plural words", () => {
    const lines = usageDetailLines(
      sumUsage([
        { status: "running", today: { openrouter_billed_calls: 1, openrouter_billed_usd: 0.00231, openrouter_pending_calls: 2, estimated_turns: 1, estimated_cost_usd: 0.5, unavailable_cost_turns: 2 } },
        { status: "stopped", today: { openrouter_pending_calls: 1 } },
      ]),
    );
    expect(lines.map((l) => [l.text, l.warn])).toEqual([
      ["Billed by OpenRouter: $0.0023 (1 call)", false],
      ["Waiting for OpenRouter to bill 2 calls", false],
      ["1 call will be checked when their agent next runs", false],
      ["OpenRouter estimate for the same turns: $0.5000 (1 turn)", true],
      ["Cost unavailable for 2 turns.", true],
    ]);
    expect(usageDetailLines(sumUsage([]))).toEqual([]);
  });
});
