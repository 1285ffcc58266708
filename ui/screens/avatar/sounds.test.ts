import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Sounds = typeof import("./sounds");

interface Recorded {
  oscillators: { type: string; freq: number; ramps: [string, number, number][]; start: number; stop: number }[];
  gains: { calls: [string, number, number][]; value: number }[];
  filters: { type: string; freq: number }[];
  buffers: { length: number }[];
}

function fakeAudio(state: "running" | "suspended" = "running") {
  const rec: Recorded = { oscillators: [], gains: [], filters: [], buffers: [] };
  const created: unknown[] = [];
  const resume = vi.fn(() => Promise.resolve());
  const node = () => ({ connect: (n: unknown) => n });
  class FakeContext {
    currentTime = 10;
    sampleRate = 1000;
    state = state;
    destination = {};
    resume = resume;
    constructor() {
      created.push(this);
    }
    createOscillator() {
      const o = { type: "", freq: 0, ramps: [] as [string, number, number][], start: -1, stop: -1 };
      rec.oscillators.push(o);
      return {
        ...node(),
        set type(t: string) { o.type = t; },
        frequency: {
          set value(v: number) { o.freq = v; },
          setValueAtTime: (v: number, t: number) => o.ramps.push(["set", v, t]),
          exponentialRampToValueAtTime: (v: number, t: number) => o.ramps.push(["exp", v, t]),
        },
        start: (t: number) => { o.start = t; },
        stop: (t: number) => { o.stop = t; },
      };
    }
    createGain() {
      const g = { calls: [] as [string, number, number][], value: 1 };
      rec.gains.push(g);
      return {
        ...node(),
        gain: {
          set value(v: number) { g.value = v; },
          setValueAtTime: (v: number, t: number) => g.calls.push(["set", v, t]),
          exponentialRampToValueAtTime: (v: number, t: number) => g.calls.push(["exp", v, t]),
        },
      };
    }
    createBiquadFilter() {
      const f = { type: "", freq: 0 };
      rec.filters.push(f);
      return { ...node(), set type(t: string) { f.type = t; }, frequency: { set value(v: number) { f.freq = v; } } };
    }
    createBuffer(_ch: number, length: number) {
      rec.buffers.push({ length });
      return { getChannelData: () => new Float32Array(length) };
    }
    createBufferSource() {
      return { ...node(), buffer: null, start: () => {} };
    }
  }
  vi.stubGlobal("AudioContext", FakeContext);
  return { rec, created, resume };
}

async function load(): Promise<Sounds> {
  vi.resetModules();
  return import("./sounds");
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe("mute preference", () => {
  it("reads the stored flag until set in this session, and writes 1 or 0", async () => {
    localStorage.setItem("tamsel.forgeSound.muted", "1");
    const s = await load();
    expect(s.isMuted()).toBe(true);
    s.setMuted(false);
    expect(localStorage.getItem("tamsel.forgeSound.muted")).toBe("0");
    localStorage.setItem("tamsel.forgeSound.muted", "1");
    expect(s.isMuted()).toBe(false);
  });

  it("never creates an audio context while muted", async () => {
    const { created } = fakeAudio();
    localStorage.setItem("tamsel.forgeSound.muted", "1");
    const s = await load();
    s.primeForgeSound();
    s.clink(1);
    s.chime();
    s.boop();
    expect(created).toHaveLength(0);
  });

  it("treats unreadable storage as not muted", async () => {
    const s = await load();
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(s.isMuted()).toBe(false);
    vi.restoreAllMocks();
  });
});

describe("synthesis", () => {
  it("creates one context, resumes a suspended one, and swallows a missing audio API", async () => {
    const { created, resume } = fakeAudio("suspended");
    const s = await load();
    s.primeForgeSound();
    s.chime();
    expect(created).toHaveLength(1);
    expect(resume).toHaveBeenCalled();
    vi.unstubAllGlobals();
    const bare = await load();
    expect(() => bare.clink(1)).not.toThrow();
  });

  it("clink strikes three detuned partials and a filtered noise burst", async () => {
    const { rec } = fakeAudio();
    const s = await load();
    s.clink(0.5);
    expect(rec.oscillators.map((o) => o.type)).toEqual(["sine", "sine", "sine"]);
    [2637, 3951, 5588].forEach((f, i) => {
      expect(Math.abs(rec.oscillators[i].freq / f - 1)).toBeLessThanOrEqual(0.015);
      expect(rec.oscillators[i].stop).toBeCloseTo(10.8);
    });
    expect(rec.gains[0].calls).toEqual([["set", 0.0001, 10], ["exp", 0.08, 10.004], ["exp", 0.0001, 10.7]]);
    expect(rec.gains[1].calls[1][1]).toBeCloseTo(0.04);
    expect(rec.gains[2].calls[2][2]).toBeCloseTo(10.35);
    expect(rec.filters).toEqual([{ type: "highpass", freq: 1800 }]);
    expect(rec.buffers).toEqual([{ length: 40 }]);
    expect(rec.gains[3].value).toBeCloseTo(0.125);
  });

  it("chime plays four triangle notes 70 ms apart", async () => {
    const { rec } = fakeAudio();
    const s = await load();
    s.chime();
    expect(rec.oscillators.map((o) => [o.type, o.freq])).toEqual([
      ["triangle", 1046.5], ["triangle", 1318.5], ["triangle", 1568], ["triangle", 2093],
    ]);
    rec.oscillators.forEach((o, i) => {
      expect(o.start).toBeCloseTo(10 + 0.07 * i);
      expect(o.stop).toBeCloseTo(10 + 0.07 * i + 0.55);
    });
  });

  it("boop sweeps from 320 to 640 Hz in 90 ms", async () => {
    const { rec } = fakeAudio();
    const s = await load();
    s.boop();
    expect(rec.oscillators[0].ramps).toEqual([["set", 320, 10], ["exp", 640, 10.09]]);
    expect(rec.oscillators[0].stop).toBeCloseTo(10.2);
    expect(rec.gains[0].calls.map((c) => c[1])).toEqual([0.0001, 0.12, 0.0001]);
  });
});
