// What the tests of the creation screens share: the forge runs on a fake
// clock with reduced motion, so it holds at once and reveals after a short
// fade, and the test moves the clock on itself.

import { act } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";

/** Registers the fake clock and reduced motion for every test of the calling file. */
export function forgeOnFakeClock(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: q.includes("reduce"), media: q, addEventListener: () => {}, removeEventListener: () => {} }));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
}

/** Moves the fake clock on and lets React finish what it set off. */
export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
