// What the update banner at the top of the main pane shows for an update
// state, and the two things it remembers in the browser: the announcement the
// user dismissed and the outcome the user has read.

import { isReadyToInstall, lastResultOf, latestOf, outcomeKey, outcomeText, QUIET_REASONS, type UpdateState } from "./state";

export const DISMISSED_KEY = "tamsel.updateBanner.dismissed";
export const OUTCOME_SEEN_KEY = "tamsel.updateBanner.outcomeSeen";
/** How often the banner asks the daemon again. */
export const BANNER_POLL_MS = 60_000;

export type BannerView =
  | { kind: "outcome"; text: string; key: string }
  | { kind: "none" }
  | { kind: "ready"; version: string }
  | { kind: "announce"; version: string };

export interface BannerMemory {
  dismissed: string | null;
  outcomeSeen: string | null;
  /** The version postponed with "Later". */
  later: string | null;
}

/** The version the banner announces, or null. */
export function announcedVersion(state: UpdateState | null | undefined, dismissed: string | null): string | null {
  if (!state) return null;
  const latest = latestOf(state);
  if (state.installable === true) return isReadyToInstall(state) ? latest : null;
  return state.state === "available" && latest !== null && latest !== dismissed ? latest : null;
}

/** The outcome of the last installation the banner shows, when the state is not ready to install. */
export function bannerOutcome(state: UpdateState | null | undefined, outcomeSeen: string | null): { text: string; key: string } | null {
  if (!state || isReadyToInstall(state)) return null;
  const last = lastResultOf(state);
  if (!last) return null;
  const shown =
    last.state === "done" ||
    last.state === "rolled_back" ||
    last.state === "rollback_failed" ||
    (last.state === "failed" && !(last.reason !== null && QUIET_REASONS.has(last.reason)));
  if (!shown) return null;
  const text = outcomeText(state);
  const key = outcomeKey(last);
  return text !== null && key !== outcomeSeen ? { text, key } : null;
}

export function bannerView(state: UpdateState | null | undefined, memory: BannerMemory): BannerView {
  const outcome = bannerOutcome(state, memory.outcomeSeen);
  if (outcome) return { kind: "outcome", ...outcome };
  const version = announcedVersion(state, memory.dismissed);
  if (version === null) return { kind: "none" };
  const ready = isReadyToInstall(state);
  if (ready && memory.later === version) return { kind: "none" };
  return ready ? { kind: "ready", version } : { kind: "announce", version };
}

// Browser storage. A storage that refuses (private mode, quota) only means
// the banner forgets; it never stops the banner.

export function readRemembered(key: string, storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): string | null {
  try {
    const value = storage?.getItem(key);
    return typeof value === "string" && value !== "" ? value : null;
  } catch {
    return null;
  }
}

export function remember(key: string, value: string, storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Forgotten on the next page; nothing else depends on it.
  }
}
