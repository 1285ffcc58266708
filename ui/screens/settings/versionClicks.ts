// Developer mode hides behind the version number: seven clicks, each within
// two seconds of the one before. A slower click starts the count again.

export const CLICKS_FOR_DEV_MODE = 7;
export const CLICK_GAP_MS = 2000;

/** Returns a click handler that answers true on the click that completes the run. */
export function createClickRun(needed = CLICKS_FOR_DEV_MODE, gapMs = CLICK_GAP_MS, now: () => number = Date.now): () => boolean {
  let count = 0;
  let last = Number.NEGATIVE_INFINITY;
  return () => {
    const t = now();
    count = t - last <= gapMs ? count + 1 : 1;
    last = t;
    if (count < needed) return false;
    count = 0;
    last = Number.NEGATIVE_INFINITY;
    return true;
  };
}
