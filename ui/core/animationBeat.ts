// Endless animations (pulses, spinners, glows, the caret) move in steps on one
// shared beat. In a window composited in software every change on screen costs
// a whole frame, whatever its size: one smooth pulse keeps most of a core busy,
// and ten animations that each step on a schedule of their own cost ten times
// what one does. So each endless animation in the style sheets steps with
// `steps()` every BEAT_MS (its keyframe intervals are whole beats), and this
// module moves each one's start onto the document timeline's beat as it
// begins, so that all of them change together: a few frames a second in all,
// however many are on screen. Phase offsets between animations stay, rounded
// to the beat.

import { subscribeWindowActivity } from "./windowActivity";

export const BEAT_MS = 400;

/**
 * The start time, at most one beat before `startTime`, from which an animation
 * with this delay changes exactly on the beat of the timeline.
 */
export function startOnBeat(startTime: number, delay: number, beat: number = BEAT_MS): number {
  const off = (((startTime + delay) % beat) + beat) % beat;
  return startTime - off;
}

type Scanned = Pick<Document, "getAnimations" | "addEventListener" | "removeEventListener">;

/**
 * Puts every endless animation of the document on the beat once, when it
 * starts (and when the window comes back, since a background window runs them
 * out; see windowActivity.ts). Returns the function that stops it.
 */
export function keepAnimationsOnBeat(doc: Scanned = document): () => void {
  if (typeof doc.getAnimations !== "function") return () => {};
  const placed = new WeakSet<Animation>();
  const place = () => {
    for (const animation of doc.getAnimations()) {
      if (placed.has(animation)) continue;
      const timing = animation.effect?.getTiming();
      const start = animation.startTime;
      if (!timing || timing.iterations !== Infinity || typeof start !== "number") continue;
      placed.add(animation);
      animation.startTime = startOnBeat(start, typeof timing.delay === "number" ? timing.delay : 0);
    }
  };
  doc.addEventListener("animationstart", place);
  const unsubscribe = subscribeWindowActivity(place);
  return () => {
    doc.removeEventListener("animationstart", place);
    unsubscribe();
  };
}
