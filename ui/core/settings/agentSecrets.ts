// Keys that belong in an agent's secret store rather than in quor.yaml: where
// older set-ups keep each one in the file, whether it is set, and the combined
// outcome of the steps a change takes. Pure.

import { isObject } from "../guards";
import { getPath } from "./configDoc";
import type { SaveOutcome } from "./saveChain";

export interface AgentSecretKey {
  name: string;
  /** Where older set-ups keep the value in plain text. */
  yamlPath: string | null;
  noun: string;
}

export const AGENT_SECRET_KEYS = {
  telegram: { name: "TAMSEL_TELEGRAM_BOT_TOKEN", yamlPath: "telegram.token", noun: "Telegram bot token" },
  elevenlabs: { name: "TAMSEL_ELEVENLABS_API_KEY", yamlPath: "tts.elevenlabs_api_key", noun: "ElevenLabs API key" },
  gemini: { name: "TAMSEL_GEMINI_API_KEY", yamlPath: "stt.gemini_api_key", noun: "Gemini API key" },
  obsidian: { name: "TAMSEL_OBSIDIAN_API_KEY", yamlPath: "obsidian.api_key", noun: "Obsidian API key" },
} as const satisfies Record<string, AgentSecretKey>;

export interface StoredSecret {
  key: string;
  set: boolean;
  scope: string | null;
  fallback: string | null;
}

export function readStoredSecrets(value: unknown): StoredSecret[] {
  const list = isObject(value) && Array.isArray(value.secrets) ? value.secrets : [];
  return list.filter(isObject).flatMap((s) =>
    typeof s.key === "string" ? [{ key: s.key, set: s.set === true, scope: typeof s.scope === "string" ? s.scope : null, fallback: typeof s.fallback === "string" ? s.fallback : null }] : [],
  );
}

export type YamlValue = { kind: "none" } | { kind: "plain"; value: string } | { kind: "reference" };

/** What quor.yaml holds for the key: nothing, a plain value, or a reference to an environment variable. */
export function yamlValueOf(doc: unknown, key: AgentSecretKey): YamlValue {
  if (!key.yamlPath) return { kind: "none" };
  const v = getPath(doc, key.yamlPath);
  if (typeof v !== "string" || v.trim() === "") return { kind: "none" };
  return v.includes("${") ? { kind: "reference" } : { kind: "plain", value: v };
}

export function storedForAgent(stored: readonly StoredSecret[] | null, name: string): boolean {
  return stored?.some((s) => s.key === name && s.set && s.scope === "agent") ?? false;
}

/** A stored row that comes from the application's keys, not the agent's own. */
export function setGlobally(stored: readonly StoredSecret[] | null, name: string): boolean {
  return stored?.some((s) => s.key === name && s.set && s.scope === "global") ?? false;
}

export const NO_OUTCOME: SaveOutcome = { applied: false, restartRequired: false, reloadFailed: false, blockedBy: [] };

/** The outcomes of several steps as one: any step that needs a restart, failed to reload or applied counts. */
export function combineOutcomes(outcomes: readonly SaveOutcome[]): SaveOutcome {
  return outcomes.reduce(
    (all, o) => ({
      applied: all.applied || o.applied,
      restartRequired: all.restartRequired || o.restartRequired,
      reloadFailed: all.reloadFailed || o.reloadFailed,
      blockedBy: [...new Set([...all.blockedBy, ...o.blockedBy])],
    }),
    NO_OUTCOME,
  );
}
