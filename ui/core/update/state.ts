// Reading the daemon's application-update state and the sentences the banner
// and the "Updates" block say about it. Every member is read defensively: a
// state with members missing or of the wrong type gives fewer lines, never a
// wrong one.

import type { TamselUpdateState } from "../api/types";
import { isObject } from "../guards";

export type UpdateState = TamselUpdateState;

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

/** The last installation attempt as the interface reads it, or null. */
export interface LastResult {
  state: string;
  version: string;
  fromVersion: string | null;
  reason: string | null;
  finishedAt: string | null;
  retry: boolean;
}

export function lastResultOf(state: UpdateState | null | undefined): LastResult | null {
  if (!isObject(state) || !isObject(state.last_result)) return null;
  const last = state.last_result;
  const kind = text(last.state);
  const version = text(last.version);
  if (kind === null || version === null) return null;
  return {
    state: kind,
    version,
    fromVersion: text(last.from_version),
    reason: text(last.reason),
    finishedAt: text(last.finished_at),
    retry: last.retry === true,
  };
}

export const installedOf = (state: UpdateState | null | undefined): string | null => (isObject(state) ? text(state.installed) : null);
export const latestOf = (state: UpdateState | null | undefined): string | null => (isObject(state) ? text(state.latest) : null);

function downloadOf(state: UpdateState): { state: string | null; version: string | null; reason: string | null } | null {
  return isObject(state.download) ? { state: text(state.download.state), version: text(state.download.version), reason: text(state.download.reason) } : null;
}

/** The application can install `latest` itself, and its download is complete. */
export function isReadyToInstall(state: UpdateState | null | undefined): boolean {
  if (!isObject(state) || state.installable !== true || state.state !== "available") return false;
  const latest = latestOf(state);
  const download = downloadOf(state);
  return latest !== null && download?.state === "ready" && download.version === latest;
}

/** Failed installations whose reason is the app's own business: no banner for them. */
export const QUIET_REASONS: ReadonlySet<string> = new Set([
  "low_disk",
  "file_changed",
  "no_rollback_installer",
  "probe_failed",
  "cannot_restart",
  "helper_start_failed",
  "interrupted",
  "internal",
]);

/** The sentence a failure reason adds (with its leading space), or "". */
export function reasonText(reason: string | null | undefined): string {
  switch (reason) {
    case "agents_missing":
      return " Some agents didn't start on the new version.";
    case "not_healthy":
    case "boot_failed":
    case "boot_error":
    case "wrong_version":
      return " The new version didn't start properly.";
    case "low_disk":
      return " There wasn't enough free disk space.";
    default:
      return "";
  }
}

/**
 * What the last installation attempt came to, or null. A result recorded by
 * another installed version than this one is stale and says nothing, except a
 * failed rollback, which needs the user whatever version runs now.
 */
export function outcomeText(state: UpdateState | null | undefined): string | null {
  const last = lastResultOf(state);
  if (!last) return null;
  const installed = installedOf(state);
  const compared = last.state === "done" ? last.version : last.fromVersion;
  const stale = last.fromVersion !== null && compared !== installed;
  if (stale && last.state !== "rollback_failed") return null;
  switch (last.state) {
    case "done":
      return `Tamsel updated to ${last.version}.`;
    case "rolled_back":
      return `The update to ${last.version} didn't work, so Tamsel went back to ${installed ?? last.fromVersion ?? "the previous version"}.${reasonText(last.reason)}`;
    case "rollback_failed":
      return `The update to ${last.version} didn't work, and Tamsel couldn't go back to the previous version by itself. Install Tamsel again by hand to fix it.`;
    case "failed":
      return `The update to ${last.version} couldn't be installed, so nothing changed.${reasonText(last.reason)}`;
    default:
      return null;
  }
}

/** The key a dismissed outcome is remembered by. */
export function outcomeKey(last: LastResult): string {
  return `${last.version}|${last.finishedAt ?? ""}`;
}

/** A web address (http or https in any letter case) that may be opened outside the app, else null. */
export function webAddress(value: unknown): string | null {
  if (typeof value !== "string" || value === "" || value.length > 8192) return null;
  try {
    const url = new URL(value);
    return url.protocol === "http:" || url.protocol === "https:" ? value : null;
  } catch {
    return null;
  }
}

// The "Updates" block.

export const COULD_NOT_CHECK = "Couldn't check for updates right now.";

/** The status line; a failed check passes null. */
export function statusLine(state: UpdateState | null | undefined): { text: string; highlight: boolean } {
  if (!isObject(state)) return { text: COULD_NOT_CHECK, highlight: false };
  const latest = latestOf(state);
  switch (state.state) {
    case "available":
      return latest ? { text: `Tamsel ${latest} is ready.`, highlight: true } : { text: COULD_NOT_CHECK, highlight: false };
    case "up_to_date":
      return { text: "You're up to date.", highlight: false };
    case "ahead":
      return { text: `You're on ${installedOf(state) ?? "a newer version"}, newer than the latest release (${latest ?? "unknown"}).`, highlight: false };
    case "unknown":
      if (state.reason === "not_checked_yet") return { text: "Not checked yet.", highlight: false };
      if (state.reason === "no_platform") return { text: "Updates for this computer aren't published yet.", highlight: false };
      return { text: COULD_NOT_CHECK, highlight: false };
    default:
      return { text: COULD_NOT_CHECK, highlight: false };
  }
}

/** The one line that says why "Restart to update" is not offered, or null. */
export function notReadyLine(state: UpdateState | null | undefined): string | null {
  if (!isObject(state) || isReadyToInstall(state)) return null;
  // This build is installed by a package manager or copied by hand, not kept
  // in a folder it may rewrite: say what does update it.
  if (state.installable_reason === "not_replaceable")
    return "This copy of Tamsel can't replace itself (for instance because your package manager installed it). Your package manager updates it.";
  if (state.installable_reason === "external_backend")
    return "Tamsel's engine was started outside this app, so the app can't restart it. Quit Tamsel completely and open it again to update automatically.";
  if (state.installable !== true) return null;
  const download = downloadOf(state);
  if (download?.state === "downloading") {
    const version = download.version ?? latestOf(state);
    return version ? `Downloading Tamsel ${version}…` : "Downloading Tamsel…";
  }
  if (download?.state === "failed") {
    if (download.reason === "no_rollback_installer")
      return "This update has to be installed by hand once, because this computer skipped a release. After that, updates install with one click.";
    if (download.reason === "rolled_back") return null;
    return "Couldn't download the update. Tamsel will try again later.";
  }
  return null;
}

/** The version "Try again" would download again, when a rolled-back installation of the latest release may be retried. */
export function retryVersion(state: UpdateState | null | undefined): string | null {
  if (!isObject(state) || state.check !== true || state.state !== "available") return null;
  const last = lastResultOf(state);
  if (!last || (last.state !== "rolled_back" && last.state !== "rollback_failed") || last.retry) return null;
  return last.version === latestOf(state) ? last.version : null;
}

/** "Last checked: …" in the user's locale, or "Not checked yet" without a valid time. */
export function lastCheckedLine(state: UpdateState | null | undefined, locale?: string): string {
  const at = isObject(state) ? text(state.checked_at) : null;
  const when = at === null ? NaN : Date.parse(at);
  if (Number.isNaN(when)) return "Not checked yet";
  return `Last checked: ${new Date(when).toLocaleString(locale)}`;
}
