// Mentions in a group room: the "@" token at the caret, the picker's rows, and
// which agents a message will wake ("reach"), told to the user in one line.

import { roomAddressSlug } from "../api/base";

export interface MentionAt {
  token: string;
  /** Index of the "@". */
  start: number;
}

const MENTION_TOKEN = /^[A-Za-z0-9_-]*$/;
const WHITE_SPACE = /\s/;

/**
 * The mention being typed at the caret: the last "@" before the caret, at the
 * start of the text or after white space, followed only by ASCII letters,
 * digits, "_" and "-" (possibly nothing yet). Null otherwise.
 */
export function mentionPrefixAt(text: string, caret: number): MentionAt | null {
  const before = text.slice(0, Math.max(0, Math.min(caret, text.length)));
  const start = before.lastIndexOf("@");
  if (start < 0) return null;
  if (start > 0 && !WHITE_SPACE.test(before[start - 1])) return null;
  const token = before.slice(start + 1);
  if (!MENTION_TOKEN.test(token)) return null;
  return { token, start };
}

export interface GroupMember {
  slug: string;
  name: string;
  emoji: string;
}

export interface AgentLike {
  name?: string | null;
  emoji?: string | null;
}

/** The agents among a room's participants, with their names and emoji. */
export function membersOf(participants: readonly string[], agentsBySlug: Record<string, AgentLike | undefined>): GroupMember[] {
  const out: GroupMember[] = [];
  for (const address of participants) {
    const slug = roomAddressSlug(address);
    if (slug === null) continue;
    const agent = agentsBySlug[slug];
    out.push({ slug, name: agent?.name || slug, emoji: agent?.emoji || "⚙️" });
  }
  return out;
}

const KNOWN_KINDS = new Set(["agent", "human", "system"]);

/** Lower-cased names of the room's agents, people and system voices that a mention could mean. */
export function knownSlugs(participants: readonly string[]): Set<string> {
  const out = new Set<string>();
  for (const address of participants) {
    if (typeof address !== "string") continue;
    const colon = address.indexOf(":");
    if (colon < 0) continue;
    const kind = address.slice(0, colon);
    const name = address.slice(colon + 1);
    if (!KNOWN_KINDS.has(kind) || name === "" || WHITE_SPACE.test(name)) continue;
    out.add(name.toLowerCase());
  }
  return out;
}

/** The picker's rows: members whose slug or name starts with the token, any letter case. */
export function mentionCandidates(members: readonly GroupMember[], token: string): GroupMember[] {
  const t = token.toLowerCase();
  return members.filter((m) => m.slug.toLowerCase().startsWith(t) || m.name.toLowerCase().startsWith(t));
}

/** Replaces the text from the "@" to the caret with "@<slug> "; returns the text and the new caret. */
export function insertMention(text: string, caret: number, at: MentionAt, slug: string): { text: string; caret: number } {
  const inserted = `@${slug} `;
  return { text: text.slice(0, at.start) + inserted + text.slice(caret), caret: at.start + inserted.length };
}

const LINE_BREAK = /\r\n|[\n\r\v\f\x1c-\x1e\x85\u2028\u2029]/;
const FENCE = /^[ \t]*(`{3,}|~{3,})(.*)$/;
const INLINE_CODE = /`[^`\r\n]*`/g;

interface Fence {
  char: string;
  length: number;
  info: string;
}

function fenceOf(line: string): Fence | null {
  const m = FENCE.exec(line);
  if (!m) return null;
  const run = m[1];
  const info = m[2].trim();
  if (info === "" && run.length > 6) return null;
  if (run[0] === "`" && info.includes("`")) return null;
  return { char: run[0], length: run.length, info };
}

/**
 * The text with code blanked out: fenced blocks (an unclosed fence with info
 * runs to the end; one without info is ordinary text) and inline code spans,
 * so that a mention written as code reaches nobody.
 */
export function withoutCode(text: string): string {
  const lines = text.split(LINE_BREAK);
  let i = 0;
  while (i < lines.length) {
    const open = fenceOf(lines[i]);
    if (!open) {
      i++;
      continue;
    }
    let close = -1;
    for (let j = i + 1; j < lines.length; j++) {
      const f = fenceOf(lines[j]);
      if (f && f.char === open.char && f.length >= open.length && f.info === "") {
        close = j;
        break;
      }
    }
    if (close >= 0) {
      for (let k = i; k <= close; k++) lines[k] = "";
      i = close + 1;
    } else if (open.info !== "") {
      for (let k = i; k < lines.length; k++) lines[k] = "";
      break;
    } else {
      i++;
    }
  }
  return lines.map((line) => line.replace(INLINE_CODE, " ")).join("\n");
}

const MENTION = /(?<![\p{L}\p{N}_@/.-])@([A-Za-z0-9][A-Za-z0-9_-]*)/gu;

/** Every mention of the text outside code, lower-cased, in order (repeats kept). */
export function mentionsIn(text: string): string[] {
  const out: string[] = [];
  for (const m of withoutCode(text).matchAll(MENTION)) out.push(m[1].toLowerCase());
  return out;
}

export type ReachKind = "no-agents" | "named" | "everyone" | "nobody";

export interface Reach {
  kind: ReachKind;
  /** The members the message goes to ("named" and "everyone"). */
  members: GroupMember[];
  /** Mentions that name no member and nobody known in the room, once each. */
  unmatched: string[];
}

const EVERYONE = new Set(["all", "everyone"]);

/** Which members a message wakes. No mention, or @all / @everyone, reaches every member. */
export function groupReach(text: string, members: readonly GroupMember[], known: ReadonlySet<string>): Reach {
  const mentions = mentionsIn(text);
  const bySlug = new Map(members.map((m) => [m.slug.toLowerCase(), m]));
  const named: GroupMember[] = [];
  const unmatched: string[] = [];
  let everyone = false;
  for (const name of mentions) {
    if (EVERYONE.has(name)) {
      everyone = true;
      continue;
    }
    const member = bySlug.get(name);
    if (member) {
      if (!named.includes(member)) named.push(member);
    } else if (!known.has(name) && !unmatched.includes(name)) {
      unmatched.push(name);
    }
  }
  if (members.length === 0) return { kind: "no-agents", members: [], unmatched };
  if (named.length > 0) return { kind: "named", members: named, unmatched };
  if (everyone || mentions.length === 0) return { kind: "everyone", members: [...members], unmatched };
  return { kind: "nobody", members: [], unmatched };
}

const REACH_RULES = " No @mention reaches everyone; @name reaches just them; a name nobody here has reaches nobody.";

/** The line under the group box that says who the message will reach. */
export function reachLine(reach: Reach, groupName: string): string {
  const note = reach.unmatched.length > 0 ? `${reach.unmatched.map((n) => `@${n}`).join(", ")} matches nobody in this group.` : "";
  const withNote = (text: string) => (note ? `${text} ${note}` : text);
  let line: string;
  switch (reach.kind) {
    case "no-agents":
      return `${groupName} has no agents in it — add one from the sidebar.`;
    case "named":
      line = withNote(`Goes to ${reach.members.map((m) => m.name).join(", ")} only.`);
      break;
    case "everyone": {
      const n = reach.members.length;
      line = withNote(`Goes to everyone in ${groupName} (${n} ${n === 1 ? "agent" : "agents"}).`);
      break;
    }
    case "nobody":
      line = note
        ? `${note} This message will reach nobody — fix the name or drop it.`
        : "That names nobody this group can wake. This message will reach nobody.";
      break;
  }
  return line + REACH_RULES;
}
