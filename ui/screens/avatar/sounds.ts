// The forge's three sounds, synthesised with the browser's audio graph; no
// file is loaded. Sound is a nicety: every failure here is swallowed.

export const MUTE_KEY = "tamsel.forgeSound.muted";

let mutedThisSession: boolean | null = null;
let context: AudioContext | null = null;

export function isMuted(): boolean {
  if (mutedThisSession !== null) return mutedThisSession;
  try {
    return localStorage.getItem(MUTE_KEY) === "1";
  } catch {
    return false;
  }
}

export function setMuted(muted: boolean): void {
  mutedThisSession = muted;
  try {
    localStorage.setItem(MUTE_KEY, muted ? "1" : "0");
  } catch {
    // The choice still holds for this session.
  }
}

type AudioContextClass = new () => AudioContext;

function audioContextClass(): AudioContextClass | null {
  const w = globalThis as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

/** The shared context, created on first use and never while muted. */
function audio(): AudioContext | null {
  if (isMuted()) return null;
  try {
    if (!context) {
      const Ctor = audioContextClass();
      if (!Ctor) return null;
      context = new Ctor();
    }
    if (context.state === "suspended") {
      void context.resume().catch(() => {});
    }
    return context;
  } catch {
    return null;
  }
}

/** Creates or resumes the context; browsers allow that only during a user gesture. */
export function primeForgeSound(): void {
  audio();
}

function play(draw: (ctx: AudioContext, t0: number) => void): void {
  const ctx = audio();
  if (!ctx) return;
  try {
    draw(ctx, ctx.currentTime);
  } catch {
    // A broken audio graph only costs the sound.
  }
}

const CLINK_PARTIALS = [2637, 3951, 5588];

/** A hammer on metal: three bright partials and a short burst of filtered noise. */
export function clink(volume = 1): void {
  play((ctx, t0) => {
    CLINK_PARTIALS.forEach((freq, i) => {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.value = freq * (1 + (Math.random() * 2 - 1) * 0.015);
      gain.gain.setValueAtTime(0.0001, t0);
      gain.gain.exponentialRampToValueAtTime((0.16 * volume) / (i + 1), t0 + 0.004);
      gain.gain.exponentialRampToValueAtTime(0.0001, t0 + (i === 0 ? 0.7 : 0.35));
      osc.connect(gain).connect(ctx.destination);
      osc.start(t0);
      osc.stop(t0 + 0.8);
    });

    const length = Math.max(1, Math.floor(ctx.sampleRate * 0.04));
    const buffer = ctx.createBuffer(1, length, ctx.sampleRate);
    const data = buffer.getChannelData(0);
    for (let i = 0; i < length; i++) data[i] = (Math.random() * 2 - 1) * (1 - i / length);
    const noise = ctx.createBufferSource();
    noise.buffer = buffer;
    const filter = ctx.createBiquadFilter();
    filter.type = "highpass";
    filter.frequency.value = 1800;
    const gain = ctx.createGain();
    gain.gain.value = 0.25 * volume;
    noise.connect(filter).connect(gain).connect(ctx.destination);
    noise.start(t0);
  });
}

const CHIME_NOTES = [1046.5, 1318.5, 1568, 2093];

/** A rising four-note arpeggio. */
export function chime(): void {
  play((ctx, t0) => {
    CHIME_NOTES.forEach((freq, i) => {
      const start = t0 + i * 0.07;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "triangle";
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(0.09, start + 0.01);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.5);
      osc.connect(gain).connect(ctx.destination);
      osc.start(start);
      osc.stop(start + 0.55);
    });
  });
}

/** A short upward "boop". */
export function boop(): void {
  play((ctx, t0) => {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.setValueAtTime(320, t0);
    osc.frequency.exponentialRampToValueAtTime(640, t0 + 0.09);
    gain.gain.setValueAtTime(0.0001, t0);
    gain.gain.exponentialRampToValueAtTime(0.12, t0 + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.18);
    osc.connect(gain).connect(ctx.destination);
    osc.start(t0);
    osc.stop(t0 + 0.2);
  });
}
