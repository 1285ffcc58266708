// OpenRouter as the provider of every agent: the daemon's settings read
// defensively, the four model roles, and the sentences of its section.

import type { OpenRouterSelection } from "../api/types";
import { isObject } from "../guards";

export const OPENROUTER_SECRET = "OPENROUTER_API_KEY";

export type ModelRole = keyof OpenRouterSelection;
export type ModelChoices = Record<ModelRole, string>;

export const MODEL_ROLES: readonly ModelRole[] = ["model", "summary_model", "fast_model", "subagent_model"];
export const NO_CHOICES: ModelChoices = { model: "", summary_model: "", fast_model: "", subagent_model: "" };

export interface OpenRouterAccount {
  choices: ModelChoices;
  keySet: boolean;
  authError: string | null;
  authMode: string | null;
}

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

export function readOpenRouterAccount(raw: unknown): OpenRouterAccount {
  const r = isObject(raw) ? raw : {};
  const choices = { ...NO_CHOICES };
  for (const role of MODEL_ROLES) choices[role] = text(r[role]);
  return { choices, keySet: r.key_set === true, authError: text(r.auth_error) || null, authMode: text(r.auth_mode) || null };
}

/** What "Use OpenRouter for all agents" sends: an empty choice is none. */
export function selectionOf(choices: ModelChoices): OpenRouterSelection {
  const out = {} as OpenRouterSelection;
  for (const role of MODEL_ROLES) out[role] = choices[role] === "" ? null : choices[role];
  return out;
}

export function couldNotUpdate(names: readonly string[], tail = "Retry before continuing."): string {
  return `Could not update: ${names.join(", ")}. ${tail}`;
}

export const OPENROUTER_TEXT = {
  loadFailed: "Could not load OpenRouter.",
  actionFailed: "OpenRouter could not complete this action.",
  keySaved: "OpenRouter key is saved.",
  keyRemoved: "Key removed. OpenRouter calls require a new key.",
  selected: "OpenRouter is selected.",
  restored: "Previous provider restored.",
  stale: "Showing the last available model catalog.",
} as const;
