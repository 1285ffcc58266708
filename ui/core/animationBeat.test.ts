import { describe, expect, it } from "vitest";
import { BEAT_MS, keepAnimationsOnBeat, startOnBeat } from "./animationBeat";

describe("the shared beat of endless animations", () => {
  it.each([
    // start, delay, start on the beat
    [800, 0, 800],
    [1234, 0, 1200],
    [1234, -1500, 1100], // steps at 1100 - 1500 + k·400: on the beat
    [1234, 150, 1050],
    [399, 0, 0],
  ])("an animation started at %d with delay %d steps on the beat from %d", (start, delay, expected) => {
    const placed = startOnBeat(start, delay);
    expect(placed).toBe(expected);
    expect(start - placed).toBeGreaterThanOrEqual(0);
    expect(start - placed).toBeLessThan(BEAT_MS);
    expect((((placed + delay) % BEAT_MS) + BEAT_MS) % BEAT_MS).toBe(0);
  });

  it("moves each endless animation once as animations start; one-shot and pending ones stay as they are", () => {
    const fake = (iterations: number, startTime: number | null, delay = 0) =>
      ({ startTime, effect: { getTiming: () => ({ iterations, delay }) } }) as unknown as Animation;
    const pulse = fake(Infinity, 1234);
    const glow = fake(Infinity, 1000, -1500);
    const rise = fake(1, 1234);
    const pending = fake(Infinity, null);
    const animations = [pulse, glow, rise, pending];
    const doc = Object.assign(new EventTarget(), { getAnimations: () => animations }) as unknown as Document;
    const stop = keepAnimationsOnBeat(doc);

    doc.dispatchEvent(new Event("animationstart"));
    expect([pulse.startTime, glow.startTime, rise.startTime, pending.startTime]).toEqual([1200, 700, 1234, null]);

    // Started meanwhile: placed at the next start; the ones placed before are left alone.
    pulse.startTime = 1250;
    pending.startTime = 2050;
    doc.dispatchEvent(new Event("animationstart"));
    expect([pulse.startTime, pending.startTime]).toEqual([1250, 2000]);

    stop();
    animations.push(fake(Infinity, 3333));
    doc.dispatchEvent(new Event("animationstart"));
    expect(animations[4].startTime).toBe(3333);
  });
});
