// Model names, thinking effort and reply limits as the settings screens and
// the chat header show them.

import { isObject } from "../guards";
import { parseClaudeModel } from "../store/claudeModel";

export const EFFORT_LEVELS = [
  { value: "low", label: "Low" },
  { value: "medium", label: "Medium" },
  { value: "high", label: "High" },
  { value: "xhigh", label: "xHigh" },
  { value: "max", label: "Max" },
] as const;

export type EffortLevel = (typeof EFFORT_LEVELS)[number]["value"];

/** What the header shows when no effort is set. */
export const DEFAULT_EFFORT_SHOWN = "xhigh";
/** Room a chosen thinking level gives a reply on OpenRouter. */
export const REASONING_OUTPUT_TOKENS = 32000;

export function effortLabel(value: string): string {
  return EFFORT_LEVELS.find((l) => l.value === value)?.label ?? value;
}

export function isEffortLevel(value: unknown): value is EffortLevel {
  return EFFORT_LEVELS.some((l) => l.value === value);
}

/** Claude model families in menu order. */
export const CLAUDE_FAMILIES = [
  { value: "opus", label: "Opus" },
  { value: "fable", label: "Fable" },
  { value: "sonnet", label: "Sonnet" },
  { value: "haiku", label: "Haiku" },
] as const;

export const DEFAULT_CLAUDE_FAMILY = "sonnet";

/** Every family a model id may name (mythos has no menu entry of its own). */
const ALL_FAMILIES = ["opus", "sonnet", "haiku", "fable", "mythos"];

function capitalise(word: string): string {
  return word.slice(0, 1).toUpperCase() + word.slice(1);
}

/**
 * The menu family a saved Claude model value counts as: nothing or "default"
 * is sonnet; a family name is itself; a full id counts as its family. Null
 * for a value that names no family (shown as itself).
 */
export function claudeFamilyOf(value: string | null | undefined): string | null {
  const v = (value ?? "").trim().toLowerCase();
  if (v === "" || v === "default") return DEFAULT_CLAUDE_FAMILY;
  if (CLAUDE_FAMILIES.some((f) => f.value === v)) return v;
  const parsed = parseClaudeModel(v);
  if (parsed && CLAUDE_FAMILIES.some((f) => f.value === parsed.family)) return parsed.family;
  const prefix = CLAUDE_FAMILIES.find((f) => v.startsWith(`claude-${f.value}`));
  return prefix ? prefix.value : null;
}

export interface ClaudeModelDescription {
  /** "Opus 4.1", "Sonnet 4.5 (1M)", "Sonnet", or the value as given. */
  label: string;
  /** The exact model id the label describes, when one is known. */
  ranId: string | null;
}

function labelOfParsed(id: string): string | null {
  const parsed = parseClaudeModel(id);
  if (!parsed) return null;
  return `${capitalise(parsed.family)} ${parsed.version}${parsed.longContext ? " (1M)" : ""}`;
}

/** The family an unparsed value names: a family word, "claude-<family>…", or sonnet for nothing. */
function familyWord(value: string): string | null {
  const v = value.trim().toLowerCase();
  if (v === "" || v === "default") return DEFAULT_CLAUDE_FAMILY;
  if (ALL_FAMILIES.includes(v)) return v;
  const prefix = ALL_FAMILIES.find((f) => v.startsWith(`claude-${f}`));
  return prefix ?? null;
}

/**
 * How a saved Claude model reads: a full id by its family and version (a
 * release date is never read as a version); a family name by the newest model
 * of that family the agent has actually run, else by the family itself.
 * `ran` lists model ids newest first.
 */
export function describeClaudeModel(model: string | null | undefined, ran: readonly string[] = []): ClaudeModelDescription {
  const value = typeof model === "string" ? model.trim() : "";
  const direct = value ? labelOfParsed(value) : null;
  if (direct) return { label: direct, ranId: value };
  const family = familyWord(value);
  if (family) {
    for (const id of ran) {
      const parsed = parseClaudeModel(id);
      if (parsed && parsed.family === family) return { label: labelOfParsed(id) ?? capitalise(family), ranId: id };
    }
    return { label: capitalise(family), ranId: null };
  }
  return { label: value, ranId: null };
}

/** An OpenRouter id without a trailing ":floor", ":nitro" or ":exacto"; null without such a suffix. */
export function routingBase(id: string): string | null {
  const m = /^(.+):(floor|nitro|exacto)$/.exec(id);
  return m ? m[1] : null;
}

/** A model of the OpenRouter catalogue, with the members these screens read. */
export interface CatalogModel {
  id: string;
  name?: string;
  context_length?: number | null;
  max_completion_tokens?: number | null;
  top_provider?: { context_length?: number | null; max_completion_tokens?: number | null } | null;
  reasoning?: { supported_efforts?: string[] | null } | null;
  supported_parameters?: string[] | null;
  architecture?: { input_modalities?: string[] | null } | null;
  pricing?: { prompt?: string | number | null; completion?: string | number | null } | null;
}

/** The catalogue's entries that have an id; anything else the daemon sent is skipped. */
export function readCatalog(models: unknown): CatalogModel[] {
  if (!Array.isArray(models)) return [];
  return models.filter((m): m is CatalogModel => isObject(m) && typeof m.id === "string" && m.id !== "");
}

/** The catalogue entry for an id: by exact id, else by its routing base. */
export function findModel(models: readonly CatalogModel[], id: string): CatalogModel | undefined {
  const exact = models.find((m) => m.id === id);
  if (exact) return exact;
  const base = routingBase(id);
  return base ? models.find((m) => m.id === base) : undefined;
}

function distinctIds(ids: ReadonlyArray<string | null | undefined>): string[] {
  return [...new Set(ids.filter((id): id is string => typeof id === "string" && id !== ""))];
}

/**
 * The thinking levels every chosen model supports, in level order. A model the
 * catalogue does not know, or one that lists no levels, restricts nothing;
 * `listed` says whether any chosen model lists levels at all.
 */
export function effortChoices(
  models: readonly CatalogModel[],
  chosen: ReadonlyArray<string | null | undefined>,
): { levels: EffortLevel[]; listed: boolean } {
  let levels: EffortLevel[] = EFFORT_LEVELS.map((l) => l.value);
  let listed = false;
  for (const id of distinctIds(chosen)) {
    const supported = findModel(models, id)?.reasoning?.supported_efforts;
    if (!Array.isArray(supported)) continue;
    listed = true;
    levels = levels.filter((l) => supported.includes(l));
  }
  return { levels, listed };
}

function positive(n: unknown): number | null {
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? n : null;
}

/**
 * The most tokens a reply may have: the least of the cap, each chosen model's
 * completion limit and a quarter of its context. `model` names the model that
 * set the limit (null when the cap itself is the smallest). Null without a cap.
 */
export function replyLimit(
  models: readonly CatalogModel[],
  conversation: string | null | undefined,
  subagent: string | null | undefined,
  cap: number | null | undefined,
  background: string | null | undefined,
): { limit: number; model: string | null } | null {
  const capValue = positive(cap);
  if (capValue === null) return null;
  let best = { limit: Math.floor(capValue), model: null as string | null };
  for (const id of distinctIds([conversation, subagent, background])) {
    const entry = findModel(models, id);
    if (!entry) continue;
    let limit = capValue;
    const completion = positive(entry.max_completion_tokens ?? entry.top_provider?.max_completion_tokens);
    if (completion !== null) limit = Math.min(limit, completion);
    const context = positive(entry.context_length ?? entry.top_provider?.context_length);
    if (context !== null) limit = Math.min(limit, Math.floor(context / 4));
    limit = Math.floor(limit);
    if (limit < best.limit) best = { limit, model: id };
  }
  return best;
}

const EN_NUMBER = new Intl.NumberFormat("en-US");

/** The sentence under the OpenRouter effort select. */
export function replyLimitText(result: { limit: number; model: string | null } | null): string | null {
  if (!result) return null;
  const n = EN_NUMBER.format(result.limit);
  return result.model ? `Replies are limited to ${n} tokens: ${result.model} allows no more.` : `Replies are limited to ${n} tokens.`;
}

/** The reply cap the OpenRouter runtime applies: the explicit cap, else room for thinking when a level is set. */
export function openRouterReplyCap(maxOutputTokens: unknown, effort: string | null | undefined): number | null {
  const explicit = positive(maxOutputTokens);
  if (explicit !== null) return explicit;
  return effort ? REASONING_OUTPUT_TOKENS : null;
}
