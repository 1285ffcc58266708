// The Telegram block of quor.yaml as the Channels tab reads and writes it:
// id lists from lists or comma-separated texts, the checks of typed ids, and
// the writes of "Save changes" (only what differs from what was loaded). Pure.

import type { TelegramStatus } from "../api/types";
import { isObject } from "../guards";
import { getPath } from "./configDoc";
import type { Change } from "./routines";

const FALSE_TEXTS = new Set(["false", "0", "no", "off", ""]);
const TRUE_TEXTS = new Set(["true", "1", "yes", "on"]);
const SIGNED_DIGITS = /^[+-]?\d+$/;

/** An optionally signed run of digits forming a safe integer (leading zeros allowed), else null. */
export function idOf(value: unknown): number | null {
  const text = typeof value === "number" ? (Number.isSafeInteger(value) ? String(value) : "") : typeof value === "string" ? value.trim() : "";
  if (!SIGNED_DIGITS.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : null;
}

/** The ids of a list or a comma-separated text, each kept once. */
export function idList(value: unknown): number[] {
  const items = Array.isArray(value) ? value : typeof value === "string" ? value.split(",") : [];
  const out: number[] = [];
  for (const item of items) {
    const id = idOf(item);
    if (id !== null && !out.includes(id)) out.push(id);
  }
  return out;
}

function switchOf(value: unknown, fallback: boolean): boolean {
  if (typeof value === "boolean") return value;
  if (typeof value === "string") return TRUE_TEXTS.has(value.trim().toLowerCase());
  return fallback;
}

export interface TelegramSettings {
  enabled: boolean;
  allowedUserIds: number[];
  allowedChatIds: number[];
  listenOnlyChatIds: number[];
  /** The home chat as text ("" when none). */
  mainChatId: string;
  narrateTools: boolean;
  presence: boolean;
}

export function readTelegram(doc: unknown): TelegramSettings {
  const block = getPath(doc, "telegram");
  const b = isObject(block) ? block : null;
  let enabled = false;
  if (b) {
    const e = b.enabled;
    enabled = !Object.hasOwn(b, "enabled") || (typeof e === "boolean" ? e : typeof e === "string" ? !FALSE_TEXTS.has(e.trim().toLowerCase()) : e !== null && e !== 0);
  }
  const main = b ? idOf(b.main_chat_id) : null;
  return {
    enabled,
    allowedUserIds: idList(b?.allowed_user_ids),
    allowedChatIds: idList(b?.allowed_chat_ids),
    listenOnlyChatIds: idList(b?.listen_only_chat_ids),
    mainChatId: main === null ? "" : String(main),
    narrateTools: switchOf(b ? (Object.hasOwn(b, "narrate_tools") ? b.narrate_tools : b.narration) : undefined, true),
    presence: switchOf(b?.presence, true),
  };
}

export type IdKind = "user" | "group";

export type IdCheck = { ok: true; id: number } | { ok: false; message: string };

export function checkId(raw: string, kind: IdKind): IdCheck {
  const id = idOf(raw);
  if (kind === "user") {
    if (id !== null && id < 0) return { ok: false, message: `User ids are positive numbers. ${raw.trim()} looks like a group id: add it under Groups it answers in.` };
    if (id === null || id === 0) return { ok: false, message: `"${raw}" isn't a Telegram user id. A user id is a whole number, like 123456789.` };
  } else if (id === null || id === 0) {
    return { ok: false, message: `"${raw}" isn't a Telegram group id. A group id is a whole number, usually negative, like -1001234567890.` };
  }
  return { ok: true, id };
}

export function checkHomeChat(raw: string): { ok: true; id: number | null } | { ok: false; message: string } {
  if (raw.trim() === "") return { ok: true, id: null };
  const id = idOf(raw);
  if (id === null || id === 0) return { ok: false, message: `"${raw}" isn't a Telegram chat id. Use a whole number, like 123456789 or -1001234567890.` };
  return { ok: true, id };
}

const sameList = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** The listen-only groups are answered groups too. */
export function withListenOnly(form: TelegramSettings): TelegramSettings {
  const answered = [...form.allowedChatIds];
  for (const id of form.listenOnlyChatIds) if (!answered.includes(id)) answered.push(id);
  return { ...form, allowedChatIds: answered };
}

/** `enabled` always; every other key only when it differs from what was loaded (an emptied home chat is removed). */
export function telegramChanges(form: TelegramSettings, loaded: TelegramSettings): Change[] {
  const changes: Change[] = [["telegram.enabled", form.enabled]];
  const lists: Array<[keyof TelegramSettings, string]> = [
    ["allowedUserIds", "allowed_user_ids"],
    ["allowedChatIds", "allowed_chat_ids"],
    ["listenOnlyChatIds", "listen_only_chat_ids"],
  ];
  for (const [field, key] of lists) {
    const now = form[field] as number[];
    if (!sameList(now, loaded[field] as number[])) changes.push([`telegram.${key}`, now]);
  }
  if (form.mainChatId !== loaded.mainChatId) changes.push(["telegram.main_chat_id", form.mainChatId === "" ? undefined : Number(form.mainChatId)]);
  if (form.narrateTools !== loaded.narrateTools) changes.push(["telegram.narrate_tools", form.narrateTools]);
  if (form.presence !== loaded.presence) changes.push(["telegram.presence", form.presence]);
  return changes;
}

export interface TelegramStateLine {
  text: string;
  tone: "good" | "muted" | "error";
}

/** What the section says of the bot as it runs now; null while Telegram is off. */
export function telegramStateLine(status: TelegramStatus | null): TelegramStateLine | null {
  if (!status) return null;
  const error = typeof status.error === "string" && status.error.trim() !== "" ? status.error : null;
  switch (status.state) {
    case "running":
      return { text: status.bot_username ? `Connected as @${status.bot_username}.` : "Connected.", tone: "good" };
    case "starting":
      return { text: "Connecting to Telegram…", tone: "muted" };
    case "stopped":
      return { text: "The bot runs while the agent runs.", tone: "muted" };
    case "retrying":
    case "failed":
      return { text: error ?? "Not connected to Telegram.", tone: "error" };
    default:
      return null;
  }
}

export const BUSY_MODES = [
  { value: "steer", label: "Read at the next step (recommended)" },
  { value: "interrupt", label: "Stop the current step and read it now" },
  { value: "queue", label: "Wait and answer next" },
] as const;

export function busyModeOf(doc: unknown, channel: string): string {
  const v = getPath(doc, `busy_mode.${channel}`);
  return BUSY_MODES.some((m) => m.value === v) ? (v as string) : "steer";
}
