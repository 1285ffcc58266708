// The forge: while an agent is being created (or its emoji saved), its emoji
// is heated and struck on an anvil, and the new being is revealed when the
// work succeeds; a failure cools the emoji back down.

import { useCallback, useEffect, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import { BeingSvg } from "./BeingSvg";
import { beingTitle, blinkOffsetFor, resolveBeing } from "./beings";
import { boop, chime, clink, isMuted, primeForgeSound, setMuted } from "./sounds";
import { useReducedMotion } from "./useReducedMotion";
import "./forge.css";

export type ForgePhase = "idle" | "heating" | "striking" | "holding" | "revealing" | "revealed" | "cooling";

export const HEAT_MS = 620;
export const STRIKE_GAP_MS = 410;
export const HAMMER_DROP_MS = 110;
export const STRIKES_DONE_MS = 1230;
export const REVEAL_MS = 1300;
export const REVEAL_REDUCED_MS = 250;
export const BOOP_AT_MS = 715;
export const COOL_MS = 600;
export const COOL_REDUCED_MS = 250;
const SPARK_LIFE_MS = 700;

export interface ForgeProps<T = unknown> {
  emoji: string;
  slug: string;
  /** The creation or save in progress; new work restarts the sequence. */
  work?: Promise<T> | null;
  onRevealed?: (result: T) => void;
  onCooled?: (error: unknown) => void;
  /** Pixels; every size inside scales with it. */
  height?: number;
}

type Outcome<T> = { state: "pending" } | { state: "resolved"; value: T } | { state: "rejected"; error: unknown };

interface Spark {
  id: number;
  dx: number;
  dy: number;
}

let sparkIds = 0;

export default function Forge<T = unknown>({ emoji, slug, work, onRevealed, onCooled, height = 260 }: ForgeProps<T>) {
  const reducedMotion = useReducedMotion();
  const [phase, setPhaseState] = useState<ForgePhase>("idle");
  const [strikes, setStrikes] = useState(0);
  const [hammerDown, setHammerDown] = useState(false);
  const [sparks, setSparks] = useState<Spark[]>([]);
  const [shake, setShake] = useState(0);
  const [flash, setFlash] = useState(0);
  const [drop, setDrop] = useState(0);
  const [muted, setMutedState] = useState(isMuted);

  const phaseRef = useRef<ForgePhase>("idle");
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const outcome = useRef<Outcome<T>>({ state: "pending" });
  const reduced = useRef(reducedMotion);
  reduced.current = reducedMotion;
  const callbacks = useRef({ onRevealed, onCooled });
  callbacks.current = { onRevealed, onCooled };

  const setPhase = useCallback((p: ForgePhase) => {
    phaseRef.current = p;
    setPhaseState(p);
  }, []);

  const later = useCallback((ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      fn();
    }, ms);
    timers.current.add(t);
  }, []);

  const clearTimers = useCallback(() => {
    for (const t of timers.current) clearTimeout(t);
    timers.current.clear();
  }, []);

  const throwSparks = useCallback(
    (count: number, allAround: boolean) => {
      const born: Spark[] = [];
      for (let i = 0; i < count; i++) {
        const angle = allAround ? Math.random() * Math.PI * 2 : -Math.PI / 2 + (Math.random() - 0.5) * Math.PI * 0.9;
        const dist = 40 + Math.random() * 70;
        born.push({ id: ++sparkIds, dx: Math.cos(angle) * dist, dy: Math.sin(angle) * dist });
      }
      setSparks((s) => [...s, ...born]);
      const ids = new Set(born.map((b) => b.id));
      later(SPARK_LIFE_MS, () => setSparks((s) => s.filter((x) => !ids.has(x.id))));
    },
    [later],
  );

  const finishReveal = useCallback(() => {
    const o = outcome.current;
    setPhase("revealed");
    if (o.state === "resolved") callbacks.current.onRevealed?.(o.value);
  }, [setPhase]);

  const finishCool = useCallback(() => {
    const o = outcome.current;
    setPhase("idle");
    setStrikes(0);
    if (o.state === "rejected") callbacks.current.onCooled?.(o.error);
  }, [setPhase]);

  const reveal = useCallback(() => {
    setPhase("revealing");
    chime();
    if (reduced.current) {
      later(REVEAL_REDUCED_MS, finishReveal);
      return;
    }
    clink(1);
    later(BOOP_AT_MS, boop);
    throwSparks(30, true);
    setFlash((f) => f + 1);
    later(REVEAL_MS, finishReveal);
  }, [finishReveal, later, setPhase, throwSparks]);

  const cool = useCallback(() => {
    setPhase("cooling");
    later(reduced.current ? COOL_REDUCED_MS : COOL_MS, finishCool);
  }, [finishCool, later, setPhase]);

  /** Goes where the work's outcome leads: reveal, cool, or hold until it settles. */
  const decide = useCallback(() => {
    const o = outcome.current;
    if (o.state === "resolved") reveal();
    else if (o.state === "rejected") cool();
    else setPhase("holding");
  }, [cool, reveal, setPhase]);

  const strike = useCallback(() => {
    setPhase("striking");
    for (let i = 0; i < 3; i++) {
      later(STRIKE_GAP_MS * i, () => setHammerDown(true));
      later(STRIKE_GAP_MS * i + HAMMER_DROP_MS, () => {
        clink(0.7 + 0.15 * i);
        throwSparks(12 + 8 * i, false);
        setShake((s) => s + 1);
        setStrikes(i + 1);
        setHammerDown(false);
      });
    }
    later(STRIKES_DONE_MS, decide);
  }, [decide, later, setPhase, throwSparks]);

  // New work restarts the sequence; the outcome of older work is ignored.
  useEffect(() => {
    if (!work) return;
    let current = true;
    clearTimers();
    outcome.current = { state: "pending" };
    setStrikes(0);
    setHammerDown(false);
    setSparks([]);
    const settle = (o: Outcome<T>) => {
      if (!current) return;
      outcome.current = o;
      if (phaseRef.current === "holding") decide();
    };
    work.then(
      (value) => settle({ state: "resolved", value }),
      (error: unknown) => settle({ state: "rejected", error }),
    );
    if (reduced.current) {
      setPhase("holding");
    } else {
      setPhase("heating");
      later(HEAT_MS, strike);
    }
    return () => {
      current = false;
    };
    // The sequence depends on the work only; the callbacks it uses are stable.
  }, [work]);

  useEffect(() => clearTimers, [clearTimers]);

  // A new emoji drops onto the tile while the forge rests.
  const lastEmoji = useRef(emoji);
  useEffect(() => {
    if (lastEmoji.current === emoji) return;
    lastEmoji.current = emoji;
    if (phaseRef.current === "idle") setDrop((d) => d + 1);
  }, [emoji]);

  const skip = useCallback(() => {
    const p = phaseRef.current;
    if (p === "heating" || p === "striking") {
      clearTimers();
      setHammerDown(false);
      setStrikes(3);
      const o = outcome.current;
      if (o.state === "resolved") finishReveal();
      else if (o.state === "rejected") finishCool();
      else setPhase("holding");
    } else if (p === "revealing") {
      clearTimers();
      finishReveal();
    } else if (p === "cooling") {
      clearTimers();
      finishCool();
    }
  }, [clearTimers, finishCool, finishReveal, setPhase]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") skip();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [skip]);

  const toggleSound = (e: MouseEvent) => {
    e.stopPropagation();
    const next = !muted;
    setMuted(next);
    setMutedState(next);
    if (!next) primeForgeSound();
  };

  const scale = height / 340;
  const being = resolveBeing(emoji, slug);
  const showBeing = phase === "revealing" || phase === "revealed";
  const beingSize = Math.round(128 * scale);
  const heat = phase === "heating" ? 1 : phase === "striking" || phase === "holding" ? 1 + strikes : 0;
  const stageStyle = { height, "--forge-scale": scale } as CSSProperties;

  return (
    <div
      className={`forge forge-${phase}${reducedMotion ? " forge-reduced" : ""}`}
      style={stageStyle}
      data-forge=""
      data-phase={phase}
      onClick={skip}
    >
      <div key={`shake-${shake}`} className={shake > 0 && !reducedMotion ? "forge-body forge-shake" : "forge-body"}>
        <div className="forge-glow" data-heat={heat} />
        {!showBeing && (
          <div
            key={`tile-${drop}-${strikes}`}
            className={`forge-tile${drop > 0 && phase === "idle" ? " forge-drop" : ""}${strikes > 0 ? " forge-squash" : ""}`}
            data-heat={phase === "cooling" ? 0 : heat}
            data-forge-tile=""
          >
            <span className="forge-emoji">{emoji}</span>
          </div>
        )}
        {showBeing && (
          <div className={`forge-being${phase === "revealing" && !reducedMotion ? " forge-land" : ""}`} data-forge-being="">
            <BeingSvg
              being={being}
              size={beingSize}
              variant="full"
              blink={phase === "revealed" && !reducedMotion}
              blinkOffset={blinkOffsetFor(slug)}
            />
          </div>
        )}
        <div className="forge-anvil" />
        {(phase === "heating" || phase === "striking") && (
          <div className={`forge-hammer${hammerDown ? " forge-hammer-down" : ""}`} />
        )}
        <div className="forge-sparks" aria-hidden="true">
          {sparks.map((s) => (
            <span key={s.id} className="forge-spark" style={{ "--dx": `${s.dx * scale}px`, "--dy": `${s.dy * scale}px` } as CSSProperties} />
          ))}
        </div>
        {flash > 0 && phase === "revealing" && <div key={`flash-${flash}`} className="forge-flash" />}
      </div>
      {phase === "revealed" && (
        <div className="forge-badge" data-forge-badge="">
          {beingTitle(being)}
        </div>
      )}
      <button
        type="button"
        className={`forge-sound${muted ? " forge-sound-muted" : ""}`}
        aria-pressed={!muted}
        onClick={toggleSound}
        data-forge-sound=""
      >
        Sound
      </button>
    </div>
  );
}
