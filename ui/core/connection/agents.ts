// Agent records as the screens use them, built from the daemon's agent
// summary and (when it could be read) the agent's configuration document.

import type { AgentConfig, AgentSummary } from "../api/types";
import { isObject } from "../guards";
import type { AgentRecord, BusyMode } from "../store/types";

/** What a message typed during a running turn does unless the agent says otherwise. */
export const DEFAULT_BUSY_MODE: BusyMode = "steer";

export function readBusyMode(value: unknown): BusyMode {
  return value === "steer" || value === "interrupt" || value === "queue" ? value : DEFAULT_BUSY_MODE;
}

/** "my-agent_two" → "My Agent Two". */
export function nameFromSlug(slug: string): string {
  return slug
    .replace(/[-_]/g, " ")
    .split(" ")
    .map((w) => (w ? w.charAt(0).toUpperCase() + w.slice(1) : w))
    .join(" ");
}

export function agentFromApi(summary: Pick<AgentSummary, "slug"> & Partial<AgentSummary>, config?: AgentConfig | null): AgentRecord {
  const cfg = isObject(config) ? config : undefined;
  const name = typeof cfg?.name === "string" && cfg.name.trim() !== "" ? cfg.name : nameFromSlug(summary.slug);
  const telegram = isObject(cfg?.main_human) ? cfg.main_human.telegram_user_id : undefined;
  const record: AgentRecord = {
    id: summary.slug,
    slug: summary.slug,
    name,
    emoji: typeof cfg?.emoji === "string" ? cfg.emoji : "",
    configLoaded: cfg !== undefined,
    status: typeof summary.status === "string" ? summary.status : "stopped",
    directory: typeof summary.directory === "string" ? summary.directory : "",
    hidden: summary.hidden === true,
    mainHumanOnTelegram: telegram !== undefined && telegram !== null && String(telegram).trim() !== "",
  };
  if (cfg) record.busyModeDesktop = readBusyMode(isObject(cfg.busy_mode) ? cfg.busy_mode.desktop : undefined);
  return record;
}
