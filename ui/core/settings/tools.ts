// The "Tools" tab's rules: key names, allowed browser domains, the browser
// block's writes (only what the user committed, onto the file as it is now),
// the region, the age of a stored login and the Obsidian connection. Pure.

import { isObject } from "../guards";
import { getPath } from "./configDoc";
import type { Change } from "./routines";

// -- key names ----------------------------------------------------------------------

const KEY_NAME = /^[A-Za-z0-9_-]+$/;

/** Why a key name cannot be used, or null when it can. Names are never trimmed: a hidden space would make two keys look alike. */
export function keyNameProblem(name: string): string | null {
  if (name.trim() === "") return "Enter a name for the key.";
  if (name !== name.trim()) return "The name can't start or end with a space.";
  if (!KEY_NAME.test(name)) return "The name can use only letters, numbers, underscore, and dash. No spaces or other characters.";
  if (name.startsWith("-")) return "The name can't start with a dash.";
  if (name.length > 128) return "The name can be at most 128 characters.";
  return null;
}

export const SEARCH_PROVIDERS = [
  { value: "brave", label: "Brave" },
  { value: "exa", label: "Exa" },
] as const;

export function providerLabel(provider: string | null | undefined): string | null {
  return SEARCH_PROVIDERS.find((p) => p.value === provider)?.label ?? null;
}

export interface AppSecret {
  key: string;
  set: boolean;
  scope: string | null;
  kind: string | null;
  provider: string | null;
  label: string | null;
}

export function readAppSecrets(value: unknown): AppSecret[] {
  const list = isObject(value) && Array.isArray(value.secrets) ? value.secrets : [];
  const s = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  return list.filter(isObject).flatMap((r) =>
    typeof r.key === "string" ? [{ key: r.key, set: r.set === true, scope: s(r.scope), kind: s(r.kind), provider: s(r.provider), label: s(r.label) }] : [],
  );
}

/** Swaps a key with its neighbour; the order unchanged when there is none. */
export function moveKey(order: readonly string[], index: number, by: -1 | 1): string[] {
  const to = index + by;
  if (index < 0 || index >= order.length || to < 0 || to >= order.length) return [...order];
  const next = [...order];
  [next[index], next[to]] = [next[to], next[index]];
  return next;
}

// -- browser domains ----------------------------------------------------------------

const LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/;

/** "https://host[:port]" for a valid domain entry (example.com, sub.example.com, https://example.com:8443/path), else null. */
export function domainOrigin(entry: string): string | null {
  let text = entry.trim();
  const scheme = /^https?:\/\//i.exec(text);
  if (scheme) text = text.slice(scheme[0].length);
  if (text === "" || text.includes("://")) return null;
  const hostPort = text.split(/[/?#]/, 1)[0];
  const colon = hostPort.indexOf(":");
  const host = (colon < 0 ? hostPort : hostPort.slice(0, colon)).toLowerCase();
  const port = colon < 0 ? null : hostPort.slice(colon + 1);
  if (port !== null && (!/^\d{1,5}$/.test(port) || Number(port) < 1 || Number(port) > 65535)) return null;
  const labels = host.split(".");
  if (host.length > 253 || labels.length < 2 || !labels.every((l) => LABEL.test(l)) || !/^[a-z]{2,}$/.test(labels[labels.length - 1])) return null;
  return `https://${host}${port !== null ? `:${Number(port)}` : ""}`;
}

export type DomainAdd = { ok: true; list: string[] } | { ok: false; message: string | null };

/** A typed domain added to the list; an empty entry does nothing (no message). */
export function addDomain(list: readonly string[], entry: string): DomainAdd {
  const trimmed = entry.trim();
  if (trimmed === "") return { ok: false, message: null };
  const origin = domainOrigin(trimmed);
  if (origin === null) return { ok: false, message: "Enter a domain like example.com." };
  if (list.some((d) => domainOrigin(d) === origin)) return { ok: false, message: "That domain is already in the list." };
  return { ok: true, list: [...list, trimmed] };
}

// -- browser block --------------------------------------------------------------------

export interface BrowserSettings {
  enabled: boolean;
  allowedOrigins: string[];
  headless: boolean;
  confirmActions: boolean;
  vision: boolean;
  storageStatePath: string;
  locale: string;
  timezone: string;
  latitude: string;
  longitude: string;
}

const flag = (v: unknown) => v === true;
const textOf = (v: unknown) => (typeof v === "string" ? v : "");
const coord = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? String(v) : "");

export function readBrowser(doc: unknown): BrowserSettings {
  const b = getPath(doc, "browser");
  const g = getPath(b, "geolocation");
  const origins = getPath(b, "allowed_origins");
  return {
    enabled: flag(getPath(b, "enabled")),
    allowedOrigins: Array.isArray(origins) ? origins.filter((o): o is string => typeof o === "string") : [],
    headless: flag(getPath(b, "headless")),
    confirmActions: flag(getPath(b, "confirm_actions")),
    vision: flag(getPath(b, "vision")),
    storageStatePath: textOf(getPath(b, "storage_state_path")),
    locale: textOf(getPath(b, "locale")),
    timezone: textOf(getPath(b, "timezone")),
    latitude: coord(getPath(g, "latitude")),
    longitude: coord(getPath(g, "longitude")),
  };
}

const KEYS: Readonly<Record<Exclude<keyof BrowserSettings, "latitude" | "longitude">, string>> = {
  enabled: "enabled",
  allowedOrigins: "allowed_origins",
  headless: "headless",
  confirmActions: "confirm_actions",
  vision: "vision",
  storageStatePath: "storage_state_path",
  locale: "locale",
  timezone: "timezone",
};

export type BrowserCommit = Partial<Omit<BrowserSettings, "latitude" | "longitude">> & { geolocation?: { latitude: number; longitude: number } | null };

/**
 * The writes of one committed browser change. Only the values in `commit`
 * are written; the save applies them to the file as it is at that moment, so
 * a value still being edited elsewhere (another field, another screen) is
 * never written with it. A blank path or zone is written as none.
 */
export function browserChanges(commit: BrowserCommit): Change[] {
  const changes: Change[] = [];
  for (const [field, key] of Object.entries(KEYS) as Array<[keyof typeof KEYS, string]>) {
    if (!(field in commit)) continue;
    const value = commit[field];
    changes.push([`browser.${key}`, typeof value === "string" && value.trim() === "" ? null : typeof value === "string" ? value.trim() : value]);
  }
  if ("geolocation" in commit) changes.push(["browser.geolocation", commit.geolocation ?? undefined]);
  return changes;
}

export type LocationCheck = { ok: true; value: { latitude: number; longitude: number } | null } | { ok: false; message: string };

export function checkLocation(latitude: string, longitude: string): LocationCheck {
  const lat = latitude.trim();
  const lon = longitude.trim();
  if (lat === "" && lon === "") return { ok: true, value: null };
  if (lat === "" || lon === "") return { ok: false, message: "Enter both latitude and longitude, or clear them." };
  const a = Number(lat);
  const o = Number(lon);
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(lat) || !Number.isFinite(a) || a < -90 || a > 90) return { ok: false, message: "Latitude must be a number from -90 to 90." };
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(lon) || !Number.isFinite(o) || o < -180 || o > 180) return { ok: false, message: "Longitude must be a number from -180 to 180." };
  return { ok: true, value: { latitude: a, longitude: o } };
}

export function regionSummary(b: BrowserSettings): string {
  const parts = [b.locale, b.timezone, b.latitude !== "" && b.longitude !== "" ? `${b.latitude}, ${b.longitude}` : ""].filter((p) => p !== "");
  return parts.length > 0 ? `Region: ${parts.join(" · ")}` : "Region";
}

/** "captured just now", "captured 5m ago", "captured 3h ago", "captured 2d ago"; the raw value after "captured " when it is no time. */
export function capturedText(at: unknown, now: number): string {
  const ms = typeof at === "string" ? Date.parse(at) : typeof at === "number" ? (at < 1e12 ? at * 1000 : at) : NaN;
  if (!Number.isFinite(ms)) return `captured ${String(at ?? "")}`;
  const minutes = Math.floor(Math.max(0, now - ms) / 60_000);
  if (minutes < 1) return "captured just now";
  if (minutes < 60) return `captured ${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `captured ${hours}h ago`;
  return `captured ${Math.floor(hours / 24)}d ago`;
}

// -- Obsidian ---------------------------------------------------------------------------

export const OBSIDIAN_DEFAULTS = { host: "127.0.0.1", port: 27124 } as const;

export type ObsidianCheck = { ok: true; changes: Change[] } | { ok: false; message: string };

/** The connection's writes: only what changed, a value set back to its default removed. */
export function obsidianChanges(host: string, port: string, doc: unknown): ObsidianCheck {
  const h = host.trim();
  if (h === "") return { ok: false, message: "Host can’t be empty." };
  const p = port.trim();
  const n = Number(p);
  if (!/^\d+$/.test(p) || n < 1 || n > 65535) return { ok: false, message: "Port must be a whole number between 1 and 65535." };
  const storedHost = getPath(doc, "obsidian.host");
  const storedPort = getPath(doc, "obsidian.port");
  const changes: Change[] = [];
  if (h !== (typeof storedHost === "string" ? storedHost : OBSIDIAN_DEFAULTS.host)) changes.push(["obsidian.host", h === OBSIDIAN_DEFAULTS.host ? undefined : h]);
  if (n !== (typeof storedPort === "number" ? storedPort : OBSIDIAN_DEFAULTS.port)) changes.push(["obsidian.port", n === OBSIDIAN_DEFAULTS.port ? undefined : n]);
  return { ok: true, changes };
}
