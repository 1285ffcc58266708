// How a reply's text and tool calls interleave, and the words that summarise a
// group of calls. Pure functions over tool-call records.

import { briefOf, toolKind, type ToolBrief, type ToolCallRecord, type ToolCallStatus } from "../../core/toolCalls";

export type TimelineEntry =
  | { kind: "text"; text: string }
  | { kind: "work"; calls: ToolCallRecord[] }
  | { kind: "plan"; call: ToolCallRecord }
  | { kind: "delegate"; call: ToolCallRecord; children: ToolCallRecord[] };

export function briefFor(call: ToolCallRecord): ToolBrief {
  return call.brief ?? briefOf(call.name, call.input);
}

function kindOf(call: ToolCallRecord): ToolBrief["kind"] {
  return call.brief?.kind ?? toolKind(call.name);
}

function entryKind(call: ToolCallRecord): "plan" | "delegate" | "work" {
  const kind = kindOf(call);
  if (kind === "plan" && call.status !== "error") return "plan";
  if (kind === "subagent" || kind === "ask-agent") return "delegate";
  return "work";
}

function entryFor(call: ToolCallRecord): TimelineEntry {
  const kind = entryKind(call);
  if (kind === "plan") return { kind: "plan", call };
  if (kind === "delegate") return { kind: "delegate", call, children: [] };
  return { kind: "work", calls: [call] };
}

function hasPosition(call: ToolCallRecord, length: number): boolean {
  return typeof call.textAt === "number" && Number.isFinite(call.textAt) && call.textAt >= 0 && call.textAt <= length;
}

/** Orders a reply's text and calls into text, work, plan and delegation entries. */
export function buildTimeline(text: string, calls: readonly ToolCallRecord[]): TimelineEntry[] {
  const top = calls.filter((c) => !c.parentToolUseId);
  const children = calls.filter((c) => c.parentToolUseId);
  const entries: TimelineEntry[] = [];

  const pushText = (piece: string) => {
    if (piece.trim() !== "") entries.push({ kind: "text", text: piece });
  };
  const pushCall = (call: ToolCallRecord) => {
    const entry = entryFor(call);
    const last = entries[entries.length - 1];
    if (entry.kind === "work" && last?.kind === "work") last.calls.push(call);
    else entries.push(entry);
  };

  if (top.every((c) => hasPosition(c, text.length))) {
    const ordered = top
      .map((call, i) => ({ call, i }))
      .sort((a, b) => (a.call.textAt as number) - (b.call.textAt as number) || a.i - b.i)
      .map((x) => x.call);
    let pos = 0;
    for (const call of ordered) {
      const at = call.textAt as number;
      pushText(text.slice(pos, at));
      pos = Math.max(pos, at);
      pushCall(call);
    }
    pushText(text.slice(pos));
  } else {
    const work = top.filter((c) => entryKind(c) === "work");
    if (work.length > 0) entries.push({ kind: "work", calls: work });
    for (const call of top) if (entryKind(call) !== "work") entries.push(entryFor(call));
    pushText(text);
  }

  for (const child of children) {
    const delegates = entries.filter((e): e is Extract<TimelineEntry, { kind: "delegate" }> => e.kind === "delegate");
    const parent =
      delegates.find((d) => d.call.toolUseId !== undefined && d.call.toolUseId === child.parentToolUseId) ??
      [...delegates].reverse().find((d) => d.call.status === "running");
    if (parent) {
      parent.children.push(child);
      continue;
    }
    const lastWork = [...entries].reverse().find((e): e is Extract<TimelineEntry, { kind: "work" }> => e.kind === "work");
    if (lastWork) lastWork.calls.push(child);
    else entries.push({ kind: "work", calls: [child] });
  }
  return entries;
}

/** Id of the newest message holding a top-level plan update that did not fail. */
export function planCardMessageId(
  messages: readonly { id: string; toolCalls?: readonly ToolCallRecord[] }[],
): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const calls = messages[i].toolCalls ?? [];
    if (calls.some((c) => !c.parentToolUseId && kindOf(c) === "plan" && c.status !== "error")) return messages[i].id;
  }
  return null;
}

/** The name a person reads for a tool. */
export function prettifyToolName(name: string): string {
  if (name === "Agent" || name === "Task") return "Subagent";
  if (name === "SkillApproval") return "Skill approval";
  if (name.startsWith("mcp__")) {
    const rest = name.slice(5);
    const cut = rest.indexOf("__");
    if (cut < 0) return name;
    const words = rest
      .slice(cut + 2)
      .split(/[_ ]+/)
      .filter((w) => w !== "")
      .map((w) => w[0].toUpperCase() + w.slice(1));
    return words.length > 0 ? words.join(" ") : name;
  }
  return name;
}

const VERBS: Record<string, [string, string]> = {
  run: ["running", "ran"],
  read: ["reading", "read"],
  find: ["finding", "found"],
  get: ["getting", "got"],
  set: ["setting", "set"],
  write: ["writing", "wrote"],
  build: ["building", "built"],
  make: ["making", "made"],
  show: ["showing", "showed"],
  commit: ["committing", "committed"],
  stop: ["stopping", "stopped"],
  check: ["checking", "checked"],
  list: ["listing", "listed"],
  install: ["installing", "installed"],
  create: ["creating", "created"],
  update: ["updating", "updated"],
  fetch: ["fetching", "fetched"],
  search: ["searching", "searched"],
  start: ["starting", "started"],
  test: ["testing", "tested"],
  delete: ["deleting", "deleted"],
  move: ["moving", "moved"],
  copy: ["copying", "copied"],
  open: ["opening", "opened"],
  add: ["adding", "added"],
  remove: ["removing", "removed"],
  push: ["pushing", "pushed"],
  pull: ["pulling", "pulled"],
  look: ["looking", "looked"],
  inspect: ["inspecting", "inspected"],
  count: ["counting", "counted"],
  verify: ["verifying", "verified"],
  rename: ["renaming", "renamed"],
  render: ["rendering", "rendered"],
  compile: ["compiling", "compiled"],
  lint: ["linting", "linted"],
  format: ["formatting", "formatted"],
  clean: ["cleaning", "cleaned"],
  sync: ["syncing", "synced"],
  deploy: ["deploying", "deployed"],
  download: ["downloading", "downloaded"],
  upload: ["uploading", "uploaded"],
  print: ["printing", "printed"],
  kill: ["killing", "killed"],
  wait: ["waiting", "waited"],
};

function capitalise(text: string): string {
  return text === "" ? text : text[0].toUpperCase() + text.slice(1);
}

function describeOne(description: string, running: boolean): string {
  const m = /^(\S+)([\s\S]*)$/.exec(description);
  if (!m) return description;
  const word = m[1];
  const lower = word.toLowerCase();
  if (!Object.hasOwn(VERBS, lower)) return description;
  const form = VERBS[lower][running ? 0 : 1];
  const replaced = word[0] !== word[0].toLowerCase() ? capitalise(form) : form;
  return replaced + m[2];
}

const COUNTED: readonly { kind: ToolBrief["kind"]; running: string; done: string; one?: string; many?: string }[] = [
  { kind: "read", running: "reading", done: "read", one: "file", many: "files" },
  { kind: "search", running: "searching", done: "searched", one: "pattern", many: "patterns" },
  { kind: "command", running: "running", done: "ran", one: "command", many: "commands" },
  { kind: "edit", running: "editing", done: "edited", one: "file", many: "files" },
  { kind: "write", running: "creating", done: "created", one: "file", many: "files" },
  { kind: "fetch", running: "fetching", done: "fetched", one: "page", many: "pages" },
  { kind: "web", running: "searching the web", done: "searched the web" },
];

const SINGLE_FILE_WORDS: Partial<Record<ToolBrief["kind"], [string, string]>> = {
  read: ["Reading", "Read"],
  edit: ["Editing", "Edited"],
  write: ["Creating", "Created"],
};

/** The sentence that summarises a work group. */
export function workLabel(calls: readonly ToolCallRecord[], chipCount: number, running: boolean): string {
  if (calls.length === 1 && chipCount === 0) {
    const brief = briefFor(calls[0]);
    if (brief.description) return describeOne(brief.description, running);
    const words = SINGLE_FILE_WORDS[brief.kind];
    if (brief.file && words) return `${words[running ? 0 : 1]} ${brief.file}`;
  }
  const counts = new Map<string, number>();
  const others: string[] = [];
  for (const call of calls) {
    const kind = kindOf(call);
    if (COUNTED.some((c) => c.kind === kind)) {
      counts.set(kind, (counts.get(kind) ?? 0) + 1);
    } else {
      const name = prettifyToolName(call.name);
      if (!others.includes(name)) others.push(name);
      counts.set(`tool:${name}`, (counts.get(`tool:${name}`) ?? 0) + 1);
    }
  }
  const phrases: string[] = [];
  for (const c of COUNTED) {
    const n = counts.get(c.kind) ?? 0;
    if (n === 0) continue;
    const verb = running ? c.running : c.done;
    if (c.one && c.many) phrases.push(`${verb} ${n} ${n === 1 ? c.one : c.many}`);
    else phrases.push(n > 1 ? `${verb} ${n} times` : verb);
  }
  if (chipCount > 0) phrases.push(`${running ? "loading" : "loaded"} ${chipCount} ${chipCount === 1 ? "note" : "notes"}`);
  for (const name of others) {
    const n = counts.get(`tool:${name}`) ?? 0;
    phrases.push(`${running ? "using" : "used"} ${name}${n > 1 ? ` ${n} times` : ""}`);
  }
  return capitalise(phrases.join(", "));
}

/** One state for a whole group of calls. */
export function groupStatus(calls: readonly ToolCallRecord[]): ToolCallStatus {
  if (calls.some((c) => c.status === "running")) return "running";
  if (calls.some((c) => c.status === "error")) return "error";
  if (calls.some((c) => c.status === "cancelled")) return "cancelled";
  return "done";
}

/** Wall time of a finished group, from the earliest start to the latest end; null when unknown. */
export function groupDurationMs(calls: readonly ToolCallRecord[]): number | null {
  if (calls.length === 0) return null;
  let start = Infinity;
  let end = -Infinity;
  for (const c of calls) {
    if (typeof c.startedAt !== "number" || typeof c.endedAt !== "number") return null;
    start = Math.min(start, c.startedAt);
    end = Math.max(end, c.endedAt);
  }
  return end - start;
}

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.max(0, Math.round(ms))}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}
