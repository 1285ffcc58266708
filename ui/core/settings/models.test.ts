import { describe, expect, it } from "vitest";
import { claudeFamilyOf, describeClaudeModel, effortChoices, replyLimit, replyLimitText, routingBase, type CatalogModel } from "./models";
import { activePostureMode, postureShortLabel } from "./postures";
import { parseSpendingCap } from "./spendingCap";

describe("describeClaudeModel", () => {
  it.each([
    ["claude-opus-4-1-20250805", [], "Opus 4.1", "claude-opus-4-1-20250805"],
    ["claude-3-5-haiku", [], "Haiku 3.5", "claude-3-5-haiku"],
    ["claude-sonnet-4-5[1m]", [], "Sonnet 4.5 (1M)", "claude-sonnet-4-5[1m]"],
    // A release date is never a minor version.
    ["claude-opus-4-20250514", [], "Opus 4", "claude-opus-4-20250514"],
    ["claude-3-7-sonnet-20250219", [], "Sonnet 3.7", "claude-3-7-sonnet-20250219"],
    ["opus", ["claude-sonnet-4-5", "claude-opus-4-1-20250805", "claude-opus-4-20250514"], "Opus 4.1", "claude-opus-4-1-20250805"],
    ["opus", ["claude-sonnet-4-5"], "Opus", null],
    ["default", ["claude-sonnet-4-5"], "Sonnet 4.5", "claude-sonnet-4-5"],
    ["", [], "Sonnet", null],
    [undefined, [], "Sonnet", null],
    ["claude-haiku-next", ["claude-haiku-4-5"], "Haiku 4.5", "claude-haiku-4-5"],
    ["gpt-5", ["claude-sonnet-4-5"], "gpt-5", null],
  ])("%s with ran %j reads %s", (model, ran, label, ranId) => {
    expect(describeClaudeModel(model, ran)).toEqual({ label, ranId });
  });

  it.each([
    [undefined, "sonnet"],
    ["default", "sonnet"],
    ["Haiku", "haiku"],
    ["claude-opus-4-1-20250805", "opus"],
    ["claude-3-5-haiku", "haiku"],
    ["claude-fable-preview", "fable"],
    ["anthropic/claude-sonnet-4.5", null],
    ["my-model", null],
  ])("the menu counts %s as %s", (value, family) => {
    expect(claudeFamilyOf(value)).toBe(family);
  });
});

const catalog: CatalogModel[] = [
  { id: "a/conv", context_length: 64000, reasoning: { supported_efforts: ["low", "high"] } },
  { id: "a/bg", context_length: 400000, max_completion_tokens: 8000, reasoning: { supported_efforts: ["high", "max"] } },
  { id: "a/plain", context_length: 1_000_000 },
];

describe("effort choices and reply limits", () => {
  it.each([
    ["intersects what every chosen model lists", ["a/conv", "a/bg"], ["high"], true],
    ["a routing variant counts as its base model", ["a/conv:nitro"], ["low", "high"], true],
    ["models that list nothing, unknown ids and blanks restrict nothing", ["a/plain", "x/unknown", "", null], ["low", "medium", "high", "xhigh", "max"], false],
    ["repeats count once", ["a/conv", "a/conv"], ["low", "high"], true],
  ])("%s", (_name, chosen, levels, listed) => {
    expect(effortChoices(catalog, chosen)).toEqual({ levels, listed });
  });

  it.each([
    ["no cap, no limit", [null], null, null],
    ["a quarter of the conversation model's context", [32000, "a/conv"], { limit: 16000, model: "a/conv" }, "Replies are limited to 16,000 tokens: a/conv allows no more."],
    ["the background model's completion limit", [32000, "a/plain", null, "a/bg"], { limit: 8000, model: "a/bg" }, "Replies are limited to 8,000 tokens: a/bg allows no more."],
    ["the cap itself", [12000, "a/plain"], { limit: 12000, model: null }, "Replies are limited to 12,000 tokens."],
  ] as const)("%s", (_name, [cap, conv, sub, bg], expected, text) => {
    const result = replyLimit(catalog, conv, sub, cap, bg);
    expect(result).toEqual(expected);
    expect(replyLimitText(result)).toBe(text);
  });

  it("strips only the known routing suffixes", () => {
    expect(routingBase("a/b:floor")).toBe("a/b");
    expect(routingBase("a/b:exacto")).toBe("a/b");
    expect(routingBase("a/b:free")).toBeNull();
    expect(routingBase("a/b")).toBeNull();
  });
});

describe("spending cap input", () => {
  it.each([
    ["$ 12.50", { kind: "set", value: 12.5 }],
    [" 3 ", { kind: "set", value: 3 }],
    [".5", { kind: "set", value: 0.5 }],
    ["7.", { kind: "set", value: 7 }],
    ["", { kind: "remove" }],
    ["   ", { kind: "remove" }],
    ["0", { kind: "invalid" }],
    ["0.00", { kind: "invalid" }],
    ["-3", { kind: "invalid" }],
    ["12,5", { kind: "invalid" }],
    ["1e3", { kind: "invalid" }],
    ["$$5", { kind: "invalid" }],
    ["five", { kind: "invalid" }],
    ["9".repeat(400), { kind: "invalid" }],
  ])("%j reads as %j", (text, expected) => {
    expect(parseSpendingCap(text)).toEqual(expected);
  });
});

describe("postures", () => {
  it.each([
    ["plan", "plan", "Read Only"],
    ["default", "default", "Ask First"],
    ["", "default", "Ask First"],
    ["acceptEdits", "acceptEdits", "Auto-Edit"],
    ["bypassPermissions", "bypassPermissions", "Full Permissions"],
    ["dontAsk", "bypassPermissions", "Full Permissions"],
    ["auto", "bypassPermissions", "Full Permissions"],
    // A mode this interface does not know is shown by its name, never as another posture.
    ["reviewAll", null, "reviewAll"],
  ])("%j is %s, labelled %s", (mode, active, label) => {
    expect(activePostureMode(mode)).toBe(active);
    expect(postureShortLabel(mode)).toBe(label);
  });
});
