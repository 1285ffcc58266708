// The "Skills" tab's model: the daemon's listing read into records, the
// search, the tags and the lines the detail pane shows. Pure.

import { isObject } from "../guards";
import type { LearningMode, SkillsListing } from "../api/types";

export interface BundleSkill {
  bundle: string;
  name: string;
  qualified: string;
  description: string;
  active: boolean;
  autoload: boolean;
  sourcePath: string | null;
  /** Why the daemon could not read the front matter of SKILL.md; the file itself is left as it is. */
  frontMatterError: string | null;
}

export interface Bundle {
  name: string;
  skills: BundleSkill[];
}

export interface Proposal {
  id: string;
  kind: string;
  filesChanged: string[];
  stale: boolean;
}

export interface OwnSkill {
  name: string;
  description: string;
  status: string;
  active: boolean;
  provenance: string;
  locked: boolean;
  pending: Proposal | null;
  overrides: string | null;
  n: number | null;
  uses: number;
  sessions: number;
  lastUsedAt: string | null;
  files: string[];
  nameMismatch: string | null;
  shadowedLegacy: string[];
  changedWhileLocked: boolean;
  changedOutside: boolean;
  frontMatterError: string | null;
}

export interface ArchivedSkill {
  name: string;
  description: string;
}

export interface Skills {
  bundles: Bundle[];
  own: OwnSkill[];
  archived: ArchivedSkill[];
  learningMode: LearningMode;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const names = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);

function readProposal(v: unknown): Proposal | null {
  if (!isObject(v) || typeof v.id !== "string" || v.id === "") return null;
  const files = names(v.files_changed);
  return { id: v.id, kind: text(v.kind), filesChanged: files.length > 0 ? files : ["SKILL.md"], stale: v.stale === true };
}

export function readSkills(listing: SkillsListing): Skills {
  const bundles: Bundle[] = listing.bundles.filter(isObject).map((b) => {
    const bundle = text(b.name);
    const skills = (Array.isArray(b.skills) ? b.skills : []).filter(isObject).map(
      (s): BundleSkill => ({
        bundle,
        name: text(s.name),
        qualified: `${bundle}:${text(s.name)}`,
        description: text(s.description),
        active: s.active === true,
        autoload: s.autoload === true,
        sourcePath: textOrNull(s.source_path),
        frontMatterError: textOrNull(s.front_matter_error),
      }),
    );
    return { name: bundle, skills };
  });
  const own = listing.workspace.filter(isObject).map(
    (s): OwnSkill => ({
      name: text(s.name),
      description: text(s.description),
      status: text(s.status) || "active",
      active: s.active === true,
      provenance: text(s.provenance),
      locked: s.locked === true,
      pending: readProposal(s.pending),
      overrides: textOrNull(s.overrides),
      n: typeof s.n === "number" ? s.n : null,
      uses: count(s.uses),
      sessions: count(s.sessions),
      lastUsedAt: textOrNull(s.last_used_at),
      files: names(s.files),
      nameMismatch: textOrNull(s.name_mismatch),
      shadowedLegacy: names(s.shadowed_legacy),
      changedWhileLocked: s.changed_while_locked === true,
      changedOutside: s.changed_outside === true,
      frontMatterError: textOrNull(s.front_matter_error),
    }),
  );
  const archived = listing.archived.filter(isObject).map((s) => ({ name: text(s.name), description: text(s.description) }));
  return { bundles, own, archived, learningMode: listing.learning_mode };
}

function matches(query: string, ...fields: string[]): boolean {
  const q = query.trim().toLowerCase();
  return q === "" || fields.some((f) => f.toLowerCase().includes(q));
}

/** The listing with only what the search matches (name or description; bundle skills also by bundle name). */
export function searchSkills(skills: Skills, query: string): Skills {
  return {
    ...skills,
    bundles: skills.bundles.map((b) => ({ ...b, skills: b.skills.filter((s) => matches(query, s.name, s.description, b.name)) })),
    own: skills.own.filter((s) => matches(query, s.name, s.description)),
    archived: skills.archived.filter((s) => matches(query, s.name, s.description)),
  };
}

export const LEARNING_MODE_CHOICES: ReadonlyArray<{ value: LearningMode; label: string }> = [
  { value: "ask", label: "Ask me first" },
  { value: "auto", label: "Let it manage its skills on its own" },
  { value: "off", label: "Don't let it write skills" },
];

const PROVENANCE: Readonly<Record<string, string>> = { agent: "Learned", owner: "Yours", outside: "Added outside Tamsel" };

export function ownSkillTags(s: OwnSkill): string[] {
  const tags: string[] = [];
  const provenance = PROVENANCE[s.provenance];
  if (provenance) tags.push(provenance);
  if (s.locked) tags.push("Locked");
  if (s.pending && !s.pending.stale) tags.push("Waiting for your OK");
  if (s.overrides) tags.push(`Your version of ${s.overrides}`);
  return tags;
}

const DATE = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", year: "numeric" });

/** "12 Mar 2025"; the raw text when it is no date. */
export function shortDate(value: string | number | null | undefined): string {
  if (value === null || value === undefined) return "";
  const ms = typeof value === "number" ? (value < 1e12 ? value * 1000 : value) : Date.parse(value);
  return Number.isFinite(ms) ? DATE.format(new Date(ms)) : String(value);
}

export function useLine(s: OwnSkill): string {
  if (s.uses === 0) return "Not used yet";
  let line = `Used ${s.uses} ${s.uses === 1 ? "time" : "times"} in ${s.sessions} ${s.sessions === 1 ? "conversation" : "conversations"}`;
  if (s.lastUsedAt) line += ` · last used ${shortDate(s.lastUsedAt)}`;
  return line;
}

export interface SkillVersion {
  n: number;
  at: unknown;
  by: string;
  reason: string;
  kept: boolean;
}

export interface SkillHistory {
  current: number | null;
  versions: SkillVersion[];
}

/** The history newest first. */
export function readHistory(value: unknown): SkillHistory {
  const r = isObject(value) ? value : {};
  const versions = (Array.isArray(r.history) ? r.history : [])
    .filter(isObject)
    .filter((v) => typeof v.n === "number")
    .map((v) => ({ n: v.n as number, at: v.at, by: text(v.by), reason: text(v.reason), kept: v.kept === true }))
    .sort((a, b) => b.n - a.n);
  return { current: typeof r.current === "number" ? r.current : null, versions };
}

export function versionAuthor(by: string, agentName: string): string {
  if (by === "agent" || by === "review") return agentName;
  if (by === "outside") return "Changed outside Tamsel";
  return "You";
}

/** The version "Restore" goes back to after a change made while locked: the newest kept one before the current that was not made outside. */
export function restoreTarget(history: SkillHistory): number | null {
  const current = history.current ?? Infinity;
  const found = history.versions.find((v) => v.n < current && v.kept && v.by !== "outside");
  return found ? found.n : null;
}

/** A SKILL.md without its front matter (a leading block between "---" lines). */
export function withoutFrontMatter(body: string): string {
  const m = /^---[ \t]*\r?\n(?:[\s\S]*?\r?\n)?---[ \t]*(?:\r?\n|$)/.exec(body);
  return m ? body.slice(m[0].length) : body;
}

/** "<active> of <total> skills active for <agent>." over the bundles and the agent's own active skills. */
export function activeSummary(skills: Skills, agentName: string): string {
  const all = [...skills.bundles.flatMap((b) => b.skills.map((s) => s.active)), ...skills.own.map((s) => s.active)];
  return `${all.filter(Boolean).length} of ${all.length} skills active for ${agentName}.`;
}
