// The rest of the "Permissions" tab's rules: how an approval record reads, the
// team with its keys, the agent-to-agent block with its limits, and the tool
// rules. Pure.

import { isObject } from "../guards";
import { getPath } from "./configDoc";

// -- approval history ----------------------------------------------------------------

export interface Decision {
  id: string;
  at: unknown;
  tool: string;
  summary: string;
  decision: string;
  basis: string;
  scope: string;
  sessionApplied: boolean | null;
  grantedBy: string | null;
  surface: string;
  whoName: string | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** `start` numbers the records without an id of their own, so a later page's never repeat an earlier's. */
export function readDecisions(list: readonly unknown[], start = 0): Decision[] {
  return list.filter(isObject).map((r, i) => ({
    id: typeof r.id === "string" || typeof r.id === "number" ? String(r.id) : `row-${start + i}`,
    at: r.at,
    tool: text(r.tool),
    summary: text(r.summary),
    decision: text(r.decision),
    basis: text(r.basis),
    scope: text(r.scope),
    sessionApplied: typeof r.session_applied === "boolean" ? r.session_applied : null,
    grantedBy: typeof r.granted_by === "string" || typeof r.granted_by === "number" ? String(r.granted_by) : null,
    surface: text(r.surface),
    whoName: typeof r.who_name === "string" && r.who_name !== "" ? r.who_name : null,
  }));
}

/**
 * The loaded records followed by a further page. A record already shown is not
 * shown again: a daemon that pages by counting shifts its pages by every
 * decision made meanwhile.
 */
export function withNextPage(loaded: readonly Decision[], page: readonly unknown[]): Decision[] {
  const shown = new Set(loaded.map((d) => d.id));
  return [...loaded, ...readDecisions(page, loaded.length).filter((d) => !shown.has(d.id))];
}

/** Local date and time; the raw value when it is no time. */
export function decisionTime(at: unknown): string {
  const ms = typeof at === "number" ? (at < 1e12 ? at * 1000 : at) : typeof at === "string" ? Date.parse(at) : NaN;
  if (!Number.isFinite(ms)) return typeof at === "string" ? at : String(at ?? "");
  return new Date(ms).toLocaleString();
}

export const isModeChange = (d: Decision) => d.basis === "mode_change";

export function toolLabel(tool: string): string {
  return tool === "CronGateCommand" ? "Scheduled job check" : tool;
}

export function modeChangeBy(d: Decision): string {
  if (d.surface === "app") return "Changed in the Tamsel app";
  if (d.surface === "telegram") return d.whoName ? `Changed by ${d.whoName} on Telegram` : "Changed on Telegram";
  return "Changed";
}

export function decidedBy(d: Decision): string {
  if (d.basis !== "person") return "Automatic";
  if (d.surface === "app") return "In the Tamsel app";
  if (d.surface === "telegram" && d.whoName) return `${d.whoName} on Telegram`;
  return "By a person";
}

/** The outcome line; `loaded` finds the record that granted an "Allow in this chat". */
export function decisionOutcome(d: Decision, loaded: readonly Decision[]): string {
  const allowed = d.decision === "allow";
  if (d.basis === "person") {
    if (!allowed) return "Denied";
    if (d.tool === "CronGateCommand") return "Allowed: this command may now run before scheduled jobs";
    if (d.scope === "session") {
      if (d.sessionApplied === true) return "Allowed in this chat until restart";
      if (d.sessionApplied === false) return "Allowed once (Allow in this chat doesn't apply here)";
    }
    return "Allowed once";
  }
  switch (d.basis) {
    case "session_allow": {
      const granting = d.grantedBy !== null ? loaded.find((r) => r.id === d.grantedBy) : undefined;
      return granting ? `Allowed: Allow in this chat from ${decisionTime(granting.at)}` : "Allowed: Allow in this chat earlier";
    }
    case "hard_block":
      return "Blocked by a setting";
    case "timeout":
      return "Denied: nobody answered in time";
    case "turn_ended":
      return "Denied: the reply ended first";
    case "agent_stopped":
      return "Denied: the agent stopped";
    default:
      return allowed ? "Allowed" : "Denied";
  }
}

// -- team ----------------------------------------------------------------------------

export interface TeamMember {
  name: string;
  keys: string[];
}

const ACTIVE_KEY = /^(telegram:\d+|whatsapp:\+\d{6,15}|whatsapp-lid:\d+)$/;

export const isActiveKey = (key: string) => ACTIVE_KEY.test(key);

/** The members the screen shows; entries it cannot read are left out here but kept in the file. */
export function readTeam(doc: unknown): TeamMember[] {
  const team = getPath(doc, "team");
  if (!Array.isArray(team)) return [];
  return team.filter(isObject).map((m) => ({
    name: typeof m.name === "string" ? m.name : "",
    keys: Array.isArray(m.keys) ? m.keys.filter((k): k is string => typeof k === "string") : [],
  }));
}

export function keyLabel(key: string): string {
  if (key.startsWith("whatsapp-lid:")) return `WhatsApp ID ${key.slice("whatsapp-lid:".length)}`;
  if (key.startsWith("whatsapp:")) return `WhatsApp ${key.slice("whatsapp:".length)}`;
  if (key.startsWith("telegram:")) return `Telegram ${key.slice("telegram:".length)}`;
  return key;
}

/** The same person: the same name and exactly the same keys (a member is rebuilt from the file on every read). */
export const sameMember = (a: TeamMember, b: TeamMember) => a.name === b.name && a.keys.length === b.keys.length && a.keys.every((k, i) => k === b.keys[i]);

export const memberActive = (m: TeamMember) => m.keys.length > 0 && m.keys.every(isActiveKey);

export type TeamKind = "whatsapp" | "whatsapp-lid" | "telegram";

export type MemberCheck = { ok: true; member: TeamMember } | { ok: false; message: string };

export function checkNewMember(name: string, kind: TeamKind, number: string, team: readonly TeamMember[]): MemberCheck {
  const trimmed = name.trim();
  if (trimmed.length < 1 || trimmed.length > 100) return { ok: false, message: "Give the person a name (up to 100 characters)." };
  const digits = number.replace(/[\s\-()]/g, "").replace(/^\+/, "");
  let key: string;
  if (kind === "whatsapp") {
    if (!/^\d{6,15}$/.test(digits)) return { ok: false, message: "A WhatsApp number has 6 to 15 digits, with the country code." };
    key = `whatsapp:+${digits}`;
  } else {
    if (!/^\d+$/.test(digits)) return { ok: false, message: "That ID is only digits." };
    key = `${kind}:${digits}`;
  }
  const holder = team.find((m) => m.keys.includes(key));
  if (holder) return { ok: false, message: `${holder.name} is already on the team` };
  return { ok: true, member: { name: trimmed, keys: [key] } };
}

/**
 * The `team` list after adding or removing a member, applied to the list as
 * it is in the file now. Entries the screen cannot read (not blocks, names
 * that are not text, extra keys) are kept exactly as they are.
 */
export function teamAfter(current: unknown, change: { add: TeamMember } | { remove: TeamMember }): unknown[] {
  const list = Array.isArray(current) ? [...current] : [];
  if ("add" in change) return [...list, { name: change.add.name, keys: change.add.keys }];
  const target = change.remove;
  return list.filter((entry) => {
    if (!isObject(entry) || entry.name !== target.name || !Array.isArray(entry.keys)) return true;
    const keys = entry.keys.filter((k): k is string => typeof k === "string");
    return !(keys.length === entry.keys.length && sameMember({ name: entry.name, keys }, target));
  });
}

// -- agent-to-agent -----------------------------------------------------------------

export interface LimitSpec {
  key: string;
  label: string;
  minimum: number;
  fallback: number;
  help: (agent: string, doc: unknown) => string;
}

const MB = 1_048_576;

/** "25", "5", "1.5", or "under 0.01" for a positive size too small to show. */
export function megabytes(bytes: number): string {
  const mb = bytes / MB;
  if (mb >= 10) return String(Math.round(mb));
  const rounded = Math.round(mb * 100) / 100;
  if (rounded === 0 && bytes > 0) return "under 0.01";
  return String(rounded);
}

export const INTER_AGENT_DEFAULTS: Readonly<Record<string, number>> = {
  max_concurrent_rooms: 5,
  max_spawns_per_turn: 5,
  max_room_chain: 1,
  max_turns_per_room: 12,
  room_timeout_s: 1200,
  turn_timeout_s: 3600,
  job_timeout_s: 7200,
  job_max_budget_usd: 10,
  max_share_bytes: 26_214_400,
};

/** A limit as the screen shows it: the file's finite number, else the default. */
export function limitValue(doc: unknown, key: string): number {
  const v = getPath(doc, `inter_agent.${key}`);
  return typeof v === "number" && Number.isFinite(v) ? v : INTER_AGENT_DEFAULTS[key];
}

/** A typed limit: a whole number not below the minimum that differs from the saved one, else null (the field snaps back). */
export function committedLimit(typed: string, minimum: number, saved: number): number | null {
  const t = typed.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  if (!Number.isSafeInteger(n) || n < minimum || n === saved) return null;
  return n;
}

/** `can_initiate_with` as text entries, trimmed, without empty ones. */
export function initiateList(doc: unknown): string[] {
  const v = getPath(doc, "inter_agent.can_initiate_with");
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string").map((x) => x.trim()).filter((x) => x !== "") : [];
}

const slugOfEntry = (entry: string) => (entry.startsWith("agent:") ? entry.slice("agent:".length) : entry);

export function allowsAgent(entries: readonly string[], slug: string): boolean {
  return entries.some((e) => slugOfEntry(e) === slug);
}

/** The list with the agent ticked or unticked; any earlier entry for it, in either form, is dropped first. */
export function withAgent(entries: readonly string[], slug: string, on: boolean): string[] {
  const rest = entries.filter((e) => slugOfEntry(e) !== slug);
  return on ? [...rest, `agent:${slug}`] : rest;
}

/** The entries that name no agent of this installation. */
export function unmatchedEntries(entries: readonly string[], slugs: readonly string[]): string[] {
  return entries.filter((e) => !slugs.includes(slugOfEntry(e)));
}

export function unmatchedText(entries: readonly string[]): string {
  const list = entries.join(", ");
  return entries.length === 1
    ? `One entry (${list}) does not match any agent here, so it allows nothing. Left alone in case you put it there on purpose — tick the agent above to allow it properly.`
    : `${entries.length} entries (${list}) do not match any agent here, so they allow nothing. Left alone in case you put them there on purpose — tick the agent above to allow it properly.`;
}

// -- tool rules ---------------------------------------------------------------------

/** Rules trimmed, without empty ones and repeats. */
export function cleanRules(rules: readonly string[]): string[] {
  const out: string[] = [];
  for (const r of rules.map((x) => x.trim())) if (r !== "" && !out.includes(r)) out.push(r);
  return out;
}

export function rulesOf(doc: unknown, path: string): string[] {
  const v = getPath(doc, path);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}
