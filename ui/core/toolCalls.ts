// Tool calls as recorded on reply messages, and their briefs: the small
// summaries kept instead of full tool inputs wherever messages live long
// (the persisted chat store, converted history). Everything here is pure.

import { isNonEmptyString, isObject } from "./guards";

export type ToolCallStatus = "running" | "done" | "error" | "cancelled" | "pending";

export type ToolKind =
  | "read"
  | "search"
  | "command"
  | "edit"
  | "write"
  | "fetch"
  | "web"
  | "plan"
  | "subagent"
  | "ask-agent"
  | "other";

export type PlanStepStatus = "in_progress" | "completed" | "pending";

export interface PlanStep {
  label: string;
  status: PlanStepStatus;
}

export interface ToolBrief {
  kind: ToolKind;
  /** The call's main argument: command, path, pattern, URL or query. */
  key?: string;
  /** Last path segment of the file the call touches. */
  file?: string;
  /** A command's own description of what it does. */
  description?: string;
  added?: number;
  removed?: number;
  plan?: { title?: string; steps: PlanStep[] };
  task?: { description: string; type?: string };
  ask?: { agent: string; goal: string };
}

/** One tool call on a message. `textAt` is a UTF-16 position in the message text. */
export interface ToolCallRecord {
  name: string;
  toolUseId?: string;
  status: ToolCallStatus;
  /** Full input; live calls only — persisted messages keep the brief instead. */
  input?: Record<string, unknown>;
  brief?: ToolBrief;
  startedAt?: number;
  endedAt?: number;
  textAt?: number;
  /** Set on calls made inside a sub-agent. */
  parentToolUseId?: string;
}

const KINDS: Record<string, ToolKind> = {
  Read: "read",
  NotebookRead: "read",
  Grep: "search",
  Glob: "search",
  LS: "search",
  Bash: "command",
  Edit: "edit",
  MultiEdit: "edit",
  NotebookEdit: "edit",
  Write: "write",
  WebFetch: "fetch",
  WebSearch: "web",
  mcp__tamsel_plan__update_plan: "plan",
  Task: "subagent",
  Agent: "subagent",
  mcp__inter_agent__open_agent_chat: "ask-agent",
};

export function toolKind(name: string): ToolKind {
  return Object.hasOwn(KINDS, name) ? KINDS[name] : "other";
}

/** Briefs larger than this (UTF-8 bytes of their JSON) are shrunk; plan briefs excepted. */
export const BRIEF_MAX_BYTES = 300;

const ELLIPSIS = "…";

/** Cuts to at most `max` code points; a longer text keeps max−1 of them and "…". */
export function cutText(text: string, max: number): string {
  const points = Array.from(text);
  if (points.length <= max) return text;
  return points.slice(0, Math.max(0, max - 1)).join("") + ELLIPSIS;
}

function codePoints(text: string): number {
  return Array.from(text).length;
}

/** Newline-separated pieces of a non-empty string; 0 for empty or missing. */
export function lineCount(value: unknown): number {
  return typeof value === "string" && value !== "" ? value.split("\n").length : 0;
}

function firstText(input: Record<string, unknown>, members: readonly string[]): string | undefined {
  for (const m of members) {
    const v = input[m];
    if (typeof v === "string" && v !== "") return v;
  }
  return undefined;
}

const KEY_MEMBERS = ["command", "file_path", "path", "pattern", "url", "query"] as const;
const FILE_MEMBERS = ["file_path", "path", "notebook_path"] as const;
const MAX_PLAN_STEPS = 20;

function planOf(input: Record<string, unknown>): NonNullable<ToolBrief["plan"]> {
  const steps: PlanStep[] = [];
  const raw = Array.isArray(input.steps) ? input.steps : [];
  for (const entry of raw) {
    if (steps.length >= MAX_PLAN_STEPS) break;
    if (!isObject(entry) || !isNonEmptyString(entry.label)) continue;
    const status: PlanStepStatus =
      entry.status === "in_progress" || entry.status === "completed" ? entry.status : "pending";
    steps.push({ label: cutText(entry.label, 120), status });
  }
  const plan: NonNullable<ToolBrief["plan"]> = { steps };
  if (isNonEmptyString(input.title)) plan.title = cutText(input.title, 80);
  return plan;
}

function briefBytes(brief: ToolBrief): number {
  return new TextEncoder().encode(JSON.stringify(brief)).length;
}

type ShrinkField = "key" | "description" | "task.description" | "ask.goal" | "file";
const SHRINK_ORDER: readonly ShrinkField[] = ["key", "description", "task.description", "ask.goal", "file"];

function readField(brief: ToolBrief, field: ShrinkField): string | undefined {
  switch (field) {
    case "task.description":
      return brief.task?.description;
    case "ask.goal":
      return brief.ask?.goal;
    default:
      return brief[field];
  }
}

function writeField(brief: ToolBrief, field: ShrinkField, value: string | undefined): void {
  switch (field) {
    case "task.description":
      if (brief.task) brief.task.description = value ?? "";
      return;
    case "ask.goal":
      if (brief.ask) brief.ask.goal = value ?? "";
      return;
    default:
      if (value === undefined) delete brief[field];
      else brief[field] = value;
  }
}

function shrink(brief: ToolBrief): ToolBrief {
  for (const field of SHRINK_ORDER) {
    for (;;) {
      if (briefBytes(brief) <= BRIEF_MAX_BYTES) return brief;
      const value = readField(brief, field);
      if (!value) break;
      const n = codePoints(value);
      writeField(brief, field, n <= 12 ? undefined : cutText(value, Math.floor(n / 2)));
    }
  }
  return brief;
}

/** The brief of a call with this tool name and input. */
export function briefOf(name: string, input: unknown): ToolBrief {
  const kind = toolKind(name);
  const brief: ToolBrief = { kind };
  if (!isObject(input)) return brief;

  const key = firstText(input, KEY_MEMBERS);
  if (key !== undefined) brief.key = cutText(key, 120);

  const path = firstText(input, FILE_MEMBERS);
  if (path !== undefined) {
    const pieces = path.split(/[/\\]/).filter((p) => p !== "");
    brief.file = cutText(pieces.length > 0 ? pieces[pieces.length - 1] : path, 100);
  }

  if (kind === "command" && isNonEmptyString(input.description)) {
    brief.description = cutText(input.description, 120);
  }
  if (name === "Edit") {
    if (typeof input.new_string === "string") brief.added = lineCount(input.new_string);
    if (typeof input.old_string === "string") brief.removed = lineCount(input.old_string);
  } else if (name === "MultiEdit" && Array.isArray(input.edits)) {
    let added = 0;
    let removed = 0;
    for (const edit of input.edits) {
      if (!isObject(edit)) continue;
      added += lineCount(edit.new_string);
      removed += lineCount(edit.old_string);
    }
    brief.added = added;
    brief.removed = removed;
  }
  if (kind === "write") brief.added = lineCount(input.content);
  if (kind === "plan") {
    brief.plan = planOf(input);
    return brief;
  }
  if (kind === "subagent" && isNonEmptyString(input.description)) {
    brief.task = { description: cutText(input.description, 120) };
    if (isNonEmptyString(input.subagent_type)) brief.task.type = cutText(input.subagent_type, 60);
  }
  if (kind === "ask-agent") {
    const agent = typeof input.agent === "string" ? input.agent.replace(/^agent:/, "") : "";
    if (agent !== "" && isNonEmptyString(input.goal)) {
      brief.ask = { agent: cutText(agent, 60), goal: cutText(input.goal, 120) };
    }
  }
  return shrink(brief);
}

/** The text that best names what a call works on; "" when nothing does. */
export function keyField(call: Pick<ToolCallRecord, "name" | "brief" | "input">): string {
  const brief = call.brief ?? (call.input ? briefOf(call.name, call.input) : undefined);
  if (!brief) return "";
  return brief.key || brief.task?.description || brief.ask?.goal || brief.plan?.title || "";
}
