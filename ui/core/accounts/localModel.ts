// The local model server's sentences, and the model servers the daemon found
// on this computer (GET /local-model/detect), read defensively, with the lines
// that describe each one: what answered, where, with how many models, or why
// it cannot be used.

import { isObject } from "../guards";

export const LOCAL_MODEL_TEXT = {
  title: "Local model server",
  hint: "Run your agents on a model server of your own, such as llama.cpp or Ollama on this computer, through its OpenAI-compatible address.",
  addressHint: "llama.cpp's server listens on http://127.0.0.1:8080/v1, Ollama's on http://127.0.0.1:11434/v1.",
  keyHint: "Only if your server asks for one. The key is kept for this address: a new address needs it again.",
  noAddress: "Enter the server's address first.",
  saved: "Saved.",
  keyRemoved: "Key removed.",
  chooseModel: "Choose a model",
  noModels: "The server lists no models.",
  saveFirst: "Save the address to read the server's models.",
  used: (model: string) => `Every agent now runs on ${model}.`,
  released: "Agents are back on their own providers.",
  failedAgents: (names: string[]) => `Could not update: ${names.join(", ")}. They switch when they next start.`,
  answered: (model: string, ms: number | null, reply: string) =>
    `${model} answered${ms === null ? "" : ` in ${ms} ms`}: “${reply}”`,
  environment: (base: string, model: string | null) =>
    `Tamsel's background service was started with QUORD_OPENAI_BASE_URL, so every agent runs on ${base}${model ? ` (${model})` : ""}, whatever is saved here.`,
} as const;

export type FoundState = "ready" | "empty" | "needs_key";

export interface FoundServer {
  baseUrl: string;
  /** "Ollama", "llama.cpp", "LM Studio", "vLLM", or null when the server did not say. */
  kind: string | null;
  state: FoundState;
  models: string[];
  /** Every agent runs on it already. */
  inUse: boolean;
}

export interface LocalServerLook {
  servers: FoundServer[];
  /** Sentences about ports that answered as something other than a model server. */
  others: string[];
}

const STATES: readonly FoundState[] = ["ready", "empty", "needs_key"];

const text = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value.trim() : null);

/** The daemon's look; entries that are not what they say are left out. */
export function readLocalServerLook(raw: unknown): LocalServerLook {
  const r = isObject(raw) ? raw : {};
  const servers: FoundServer[] = [];
  for (const entry of Array.isArray(r.servers) ? r.servers : []) {
    if (!isObject(entry)) continue;
    const baseUrl = text(entry.base_url);
    const state = STATES.find((s) => s === entry.state);
    if (!baseUrl || !state) continue;
    const models = Array.isArray(entry.models) ? entry.models.filter((m): m is string => text(m) !== null) : [];
    servers.push({ baseUrl, kind: text(entry.kind), state, models, inUse: entry.in_use === true });
  }
  const others = (Array.isArray(r.others) ? r.others : [])
    .map((o) => (isObject(o) ? text(o.problem) : null))
    .filter((o): o is string => o !== null);
  return { servers, others };
}

export function modelCount(n: number): string {
  return `${n} model${n === 1 ? "" : "s"}`;
}

/** The line that introduces a found server. */
export function foundLine(server: Pick<FoundServer, "baseUrl" | "kind" | "state" | "models">): string {
  const name = server.kind ?? "a model server";
  switch (server.state) {
    case "ready":
      return `Found ${name} at ${server.baseUrl} with ${modelCount(server.models.length)}.`;
    case "empty":
      return `Found ${name} at ${server.baseUrl}, but it lists no models yet. Load or pull a model there, then look again.`;
    case "needs_key":
      return `Found ${name} at ${server.baseUrl}. It needs a key.`;
  }
}

export const LOCAL_SERVER_TEXT = {
  looking: "Looking for a model server on this computer…",
  none: "No model server found on this computer.",
  howToStart: "Start one, for instance Ollama (ollama serve) or llama.cpp's server (llama-server -m model.gguf), then look again.",
  lookFailed: (error: string) => `Couldn't look for model servers: ${error}`,
  lookAgain: "Look again",
  use: "Use this server",
  checkKey: "Check key",
  inUse: "in use",
  noKey: "Enter the server's key first.",
} as const;

/** Whether a look found a server that can be used as it is. */
export function foundUsable(look: LocalServerLook | null): boolean {
  return look !== null && look.servers.some((s) => s.state === "ready" || s.state === "needs_key");
}
