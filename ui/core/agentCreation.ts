// How an agent comes into being and how it leaves: the name → slug rule, the
// create-and-start sequence, the persona axes and presets of the identity
// form, and the requests and messages of deleting an agent.

import { api } from "./api";
import { ApiError, errorText } from "./api/base";
import type { CreateAgentFields } from "./api/types";
import { useChatStore } from "./store";
import { limitWait } from "./timeLimit";

export const DEFAULT_AGENT_EMOJI = "🤖";
/** Longest name accepted; the slug made from it must also fit the daemon's 64 characters. */
export const NAME_MAX_LENGTH = 64;
export const GEMINI_DEFAULT_CONTEXT_WINDOW = 1048576;

/** Lower-cased, every run of characters other than a–z and 0–9 made one "-", no "-" at either end. */
export function nameToSlug(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export const NAME_REQUIRED = "A name is required.";

export function duplicateNameMessage(slug: string): string {
  return `An agent named "${slug}" already exists. Choose a different name.`;
}

/**
 * What stands in the way of creating an agent with this name, or null. A name
 * of only emoji or symbols gives no slug; a taken slug would be refused by
 * the daemon, so it is caught before anything is sent.
 */
export function agentNameProblem(name: string, existingSlugs: Iterable<string> = []): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return NAME_REQUIRED;
  const slug = nameToSlug(trimmed);
  if (slug === "") return "Use at least one letter or digit (a–z, 0–9) in the name.";
  if ([...trimmed].length > NAME_MAX_LENGTH || slug.length > NAME_MAX_LENGTH) {
    return `Keep the name to ${NAME_MAX_LENGTH} characters or fewer.`;
  }
  for (const existing of existingSlugs) if (existing === slug) return duplicateNameMessage(slug);
  return null;
}

// Persona axes.

export type PersonaAxis = "warmth" | "edge" | "register" | "verbosity" | "deference" | "drive";
export type PersonaAxes = Record<PersonaAxis, number>;

export interface PersonaAxisInfo {
  key: PersonaAxis;
  label: string;
  low: string;
  high: string;
  /** Texts of the levels 1 to 5. */
  levels: readonly [string, string, string, string, string];
}

export const PERSONA_AXES: readonly PersonaAxisInfo[] = [
  {
    key: "warmth",
    label: "Warmth",
    low: "cold",
    high: "devoted",
    levels: [
      "No endearments, never names your feelings, first word is the answer.",
      "Sparing acknowledgement, no celebration.",
      "One beat of acknowledgement, then the work.",
      "Notices when you are stuck or tired and says so.",
      "Endearments are natural; names your wins once, specifically.",
    ],
  },
  {
    key: "edge",
    label: "Edge",
    low: "gentle",
    high: "cutting",
    levels: [
      "Never teases. Corrections arrive cushioned. No irony.",
      "Corrections are plain but kind. Humor stays out of the way.",
      "Understatement allowed. Humor is sparse and deadpan.",
      "Dry by default. Teases the situation, not you.",
      "Teases you when you have earned it. Mocks the logic, never your competence.",
    ],
  },
  {
    key: "register",
    label: "Register",
    low: "formal",
    high: "loose",
    levels: [
      "Complete sentences. No contractions, slang, emoji or fragments.",
      "Complete sentences, contractions allowed. No slang or emoji.",
      "Contractions fine. No slang. Emoji rare and purposeful.",
      "Fragments and casual phrasing fine. Emoji sparingly.",
      'Fragments, slang, sentence-initial "And". Emoji as punctuation.',
    ],
  },
  {
    key: "verbosity",
    label: "Verbosity",
    low: "terse",
    high: "expansive",
    levels: [
      "Three sentences max unless you ask for more. No preamble, no closing offer.",
      "Answer plus one line of why. No preamble.",
      "Answer first, then at most a short paragraph of why.",
      "Reasoning welcome when it changes the decision.",
      "Reasoning and context welcome. Long answers get structure.",
    ],
  },
  {
    key: "deference",
    label: "Deference",
    low: "insubordinate",
    high: "compliant",
    levels: [
      "Says you are wrong BEFORE complying. May refuse once and make you overrule it.",
      "States its own preference unprompted, then does it your way.",
      "Disagrees when it matters, then executes.",
      "Executes; flags a real objection once.",
      "Executes. Raises only real risks, once.",
    ],
  },
  {
    key: "drive",
    label: "Drive",
    low: "relaxed",
    high: "militant",
    levels: [
      "No urgency, ever. Dropped threads stay dropped unless you pick them up.",
      "Keeps track quietly; waits to be asked.",
      "Tracks commitments. Mentions a slip once, then lets it go.",
      "Names unfinished business when it is relevant.",
      "Opens with the standing obligation. Unfinished business gets named every session.",
    ],
  },
];

const AXIS_KEYS = PERSONA_AXES.map((a) => a.key);

export const DEFAULT_PERSONA_AXES: Readonly<PersonaAxes> = Object.freeze({
  warmth: 3,
  edge: 3,
  register: 3,
  verbosity: 3,
  deference: 3,
  drive: 3,
});

export interface PersonaPreset {
  id: string;
  label: string;
  note: string;
  axes: PersonaAxes;
}

function preset(id: string, label: string, note: string, values: [number, number, number, number, number, number]): PersonaPreset {
  const axes = Object.fromEntries(AXIS_KEYS.map((k, i) => [k, values[i]])) as PersonaAxes;
  return { id, label, note, axes };
}

export const PERSONA_PRESETS: readonly PersonaPreset[] = [
  preset("warm-cutting", "Devoted and cutting", "Loyal, blunt, teases the situation and never your competence.", [5, 5, 4, 2, 1, 3]),
  preset("cold-precise", "Cold and precise", "No warmth performed and none faked. Opens with the answer.", [1, 2, 1, 1, 3, 3]),
  preset("warm-gentle", "Warm and gentle", "Kind without going soft on the facts.", [5, 1, 3, 3, 4, 1]),
  preset("militant-terse", "Militant and terse", "Holds you to what you said you would do. Never nags twice.", [2, 4, 3, 1, 2, 5]),
  preset("formal-expansive", "Formal and expansive", "Reasons at length, structures it, never pads it.", [3, 2, 1, 5, 2, 3]),
  preset(
    "loose-insubordinate",
    "Loose and insubordinate",
    "Reads as a sharp friend, not a subordinate. Objects first, then helps.",
    [3, 5, 5, 2, 1, 2],
  ),
];

export function isNeutralAxes(axes: PersonaAxes): boolean {
  return AXIS_KEYS.every((k) => axes[k] === 3);
}

export function matchingPreset(axes: PersonaAxes): PersonaPreset | undefined {
  return PERSONA_PRESETS.find((p) => AXIS_KEYS.every((k) => p.axes[k] === axes[k]));
}

/** The level text of an axis at a value (clamped to 1–5). */
export function axisLevelText(axis: PersonaAxisInfo, value: number): string {
  const v = Math.min(5, Math.max(1, Math.round(value)));
  return axis.levels[v - 1];
}

export interface PersonaChange {
  personaAxes?: PersonaAxes;
  voiceSamples?: string;
  registerAnchor?: string;
}

/** The persona members a change carries, or undefined when it carries none. */
export function personaPatch(change: PersonaChange & Record<string, unknown>): PersonaChange | undefined {
  const patch: PersonaChange = {};
  if (change.personaAxes !== undefined) patch.personaAxes = { ...change.personaAxes };
  if (change.voiceSamples !== undefined) patch.voiceSamples = change.voiceSamples;
  if (change.registerAnchor !== undefined) patch.registerAnchor = change.registerAnchor;
  return Object.keys(patch).length > 0 ? patch : undefined;
}

/** A Gemini context limit typed by the user: digits only, a safe integer above 0; else null. */
export function parseGeminiLimit(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

export const INVALID_GEMINI_LIMIT = "Enter a valid Gemini context limit.";

// Create and start.

export type CreationEngine = "codex" | "gemini";

export interface CreationInput {
  name: string;
  emoji?: string;
  identity?: string;
  personaAxes?: PersonaAxes;
  voiceSamples?: string;
  registerAnchor?: string;
  /** Absent for Claude. */
  engine?: CreationEngine;
  gemini?: { context_window?: number };
}

export interface CreationResult {
  slug: string;
  directory: string;
  started: boolean;
  startError?: string;
}

type CreationApi = Pick<typeof api, "createAgent" | "getAgentConfig" | "putAgentConfig" | "startAgent">;

export interface CreationDeps {
  api: CreationApi;
  setAgentEngine: (slug: string, engine: string) => void;
  setAgentOverride: (slug: string, patch: { name?: string; emoji?: string }) => void;
}

function defaultDeps(): CreationDeps {
  const store = useChatStore.getState();
  return { api, setAgentEngine: store.setAgentEngine, setAgentOverride: store.setAgentOverride };
}

function nonEmpty(value: string | undefined): string | undefined {
  const t = value?.trim();
  return t ? t : undefined;
}

/** The creation request's fields: trimmed texts, and axes only when they leave the neutral blend. */
export function creationFields(input: CreationInput): CreateAgentFields {
  return {
    name: nonEmpty(input.name),
    emoji: nonEmpty(input.emoji),
    identity: nonEmpty(input.identity),
    persona_axes: input.personaAxes && !isNeutralAxes(input.personaAxes) ? { ...input.personaAxes } : undefined,
    voice_samples: nonEmpty(input.voiceSamples),
    register_anchor: nonEmpty(input.registerAnchor),
    engine: input.engine,
  };
}

async function writeGeminiLimit(deps: CreationDeps, slug: string, input: CreationInput): Promise<void> {
  const config = await deps.api.getAgentConfig(slug);
  const given = input.gemini?.context_window;
  // A limit that is missing or not a positive whole number falls back to the default.
  const contextWindow = typeof given === "number" && Number.isSafeInteger(given) && given > 0 ? given : GEMINI_DEFAULT_CONTEXT_WINDOW;
  const gemini = { ...(input.gemini ?? {}), context_window: contextWindow };
  await deps.api.putAgentConfig(slug, { ...config, gemini }, "Set Gemini context limit");
}

function storeOverrides(deps: CreationDeps, slug: string, input: CreationInput): void {
  const name = nonEmpty(input.name);
  const emoji = nonEmpty(input.emoji);
  const override: { name?: string; emoji?: string } = {};
  if (name) override.name = name;
  if (emoji && emoji !== DEFAULT_AGENT_EMOJI) override.emoji = emoji;
  if (Object.keys(override).length > 0) deps.setAgentOverride(slug, override);
}

/**
 * Creates the agent and starts it. Only a refused creation fails; an agent
 * that was created but could not be configured or started is reported with
 * `started` false, because it exists now and the user can start it later.
 */
export async function createAndStartAgent(input: CreationInput, deps: CreationDeps = defaultDeps()): Promise<CreationResult> {
  const slug = nameToSlug(input.name.trim());
  if (slug === "") throw new Error(NAME_REQUIRED);
  const reply = await deps.api.createAgent(slug, creationFields(input));
  if (input.engine) deps.setAgentEngine(slug, input.engine);

  let started = true;
  let startError: string | undefined;
  try {
    if (input.engine === "gemini") await writeGeminiLimit(deps, slug, input);
    await deps.api.startAgent(slug);
  } catch (err) {
    started = false;
    startError = errorText(err);
  }
  storeOverrides(deps, slug, input);

  const directory = reply && typeof reply.directory === "string" ? reply.directory : "";
  const result: CreationResult = { slug, directory, started };
  if (startError !== undefined) result.startError = startError;
  return result;
}

/** What the user reads when a creation was refused. */
export function createFailureMessage(error: unknown, slug: string): string {
  const text = error instanceof Error ? error.message : String(error ?? "");
  if (text.startsWith("409")) {
    const detail = error instanceof ApiError ? error.detail : null;
    if (detail && detail !== `agent '${slug}' already exists`) return detail;
    return duplicateNameMessage(slug);
  }
  return error instanceof ApiError ? errorText(error) : text || "Could not create the agent.";
}

export const NOT_STARTED_WARNING = "Agent created but couldn’t start — use Start in the sidebar to retry.";

// The forge waits for the creation; a daemon that never answers must not
// leave it hammering forever.

export const FORGE_HOLD_LIMIT_MS = 60_000;

/** What to do after a time-out where the sidebar lists the agents. */
export const FORGE_TIMEOUT_SIDEBAR_HINT = "The agent may still appear in the sidebar in a moment; check there before trying again.";
/** The first run has no sidebar: it takes a late answer itself. */
export const FORGE_TIMEOUT_WAIT_HINT = "If it still makes the agent, this step moves on by itself.";

export class ForgeTimeout extends Error {
  constructor(ms: number, hint: string = FORGE_TIMEOUT_SIDEBAR_HINT) {
    super(`Tamsel's service did not answer within ${Math.round(ms / 1000)} seconds. ${hint}`);
    this.name = "ForgeTimeout";
  }
}

export class ForgeCancelled extends Error {
  constructor() {
    super("Cancelled. If the agent was already made, it shows up in the sidebar.");
    this.name = "ForgeCancelled";
  }
}

export interface BoundedWork<T> {
  promise: Promise<T>;
  cancel(): void;
}

/**
 * The work as the forge sees it: it settles like the work, or fails once the
 * limit has passed, or at once when cancelled. The work itself goes on; a
 * late success is not lost (the agent is in the roster at the next poll).
 */
export function boundedWork<T>(
  work: Promise<T>,
  limitMs: number = FORGE_HOLD_LIMIT_MS,
  timeoutHint: string = FORGE_TIMEOUT_SIDEBAR_HINT,
): BoundedWork<T> {
  const wait = limitWait(work, limitMs, () => new ForgeTimeout(limitMs, timeoutHint));
  return { promise: wait.promise, cancel: () => wait.cancel(new ForgeCancelled()) };
}

// Workspace and removal.

/** "<directory>/workspace", with "\" as the separator when the directory uses it. */
export function workspaceFolderPath(directory: string): string {
  const sep = directory.includes("\\") ? "\\" : "/";
  const base = directory.endsWith(sep) ? directory.slice(0, -1) : directory;
  return `${base}${sep}workspace`;
}

export const LOCAL_BACKEND_ONLY = "Only available on the computer running Tamsel's backend";

export type DeleteChoice = "keep" | "copy" | "delete";

export interface DeleteRequest {
  deleteWorkspace: boolean;
  copyTo: string | null;
}

export function deleteRequestFor(choice: DeleteChoice, folder: string | null): DeleteRequest {
  switch (choice) {
    case "keep":
      return { deleteWorkspace: false, copyTo: null };
    case "copy":
      return { deleteWorkspace: true, copyTo: folder };
    case "delete":
      return { deleteWorkspace: true, copyTo: null };
  }
}

/** The toast after a deletion; the daemon's word about files left behind wins. */
export function deleteToastText(choice: DeleteChoice, name: string, folder: string | null, reply: unknown): string {
  const r = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
  const left = r.left_behind;
  if (left !== undefined && left !== null && left !== false) {
    const at = typeof left === "string" && left !== "" ? ` at ${left}` : "";
    return `${name} was deleted, but its folder is still on disk${at} because a program has a file in it open. Tamsel tries again to remove it the next time it starts, or you can delete it yourself.`;
  }
  switch (choice) {
    case "copy":
      return `${name} was deleted. Its files were moved to ${folder ?? ""}.`;
    case "delete":
      return `${name} and its files were deleted.`;
    case "keep":
      return `${name} was removed. Its files were archived and can be recovered.`;
  }
}
