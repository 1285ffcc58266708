import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./sounds", () => ({
  clink: vi.fn(),
  chime: vi.fn(),
  boop: vi.fn(),
  primeForgeSound: vi.fn(),
  isMuted: vi.fn(() => false),
  setMuted: vi.fn(),
}));

import Forge from "./Forge";
import * as sounds from "./sounds";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function reducedMotion(on: boolean) {
  vi.stubGlobal("matchMedia", (q: string) => ({
    matches: on && q.includes("reduce"),
    media: q,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const phase = (c: HTMLElement) => (c.querySelector("[data-forge]") as HTMLElement).dataset.phase;

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(sounds.clink).mockClear();
  vi.mocked(sounds.chime).mockClear();
  vi.mocked(sounds.boop).mockClear();
  reducedMotion(false);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("Forge", () => {
  it("waits for the three strikes before revealing work that finished early", async () => {
    const work = deferred<string>();
    const onRevealed = vi.fn();
    const { container } = render(<Forge emoji="🛠️" slug="ana" work={work.promise} onRevealed={onRevealed} />);
    expect(phase(container)).toBe("heating");
    await act(async () => work.resolve("made"));
    await advance(620);
    expect(phase(container)).toBe("striking");
    await advance(820 + 110);
    expect(sounds.clink).toHaveBeenCalledTimes(3);
    expect(vi.mocked(sounds.clink).mock.calls.map((c) => c[0])).toEqual([0.7, 0.85, 1.0].map((v) => expect.closeTo(v)));
    expect(onRevealed).not.toHaveBeenCalled();
    await advance(300);
    expect(phase(container)).toBe("revealing");
    expect(sounds.chime).toHaveBeenCalledTimes(1);
    await advance(715);
    expect(sounds.boop).toHaveBeenCalledTimes(1);
    await advance(585);
    expect(phase(container)).toBe("revealed");
    expect(onRevealed).toHaveBeenCalledWith("made");
    expect(container.querySelector("[data-forge-badge]")?.textContent).toBe("Ops · hard hat");
  });

  it("holds while the work runs on, then cools and reports a failure", async () => {
    const work = deferred<string>();
    const onCooled = vi.fn();
    const onRevealed = vi.fn();
    const { container } = render(<Forge emoji="⚡" slug="bo" work={work.promise} onCooled={onCooled} onRevealed={onRevealed} />);
    await advance(620 + 1230);
    expect(phase(container)).toBe("holding");
    const failure = new Error("409: exists");
    await act(async () => work.reject(failure));
    expect(phase(container)).toBe("cooling");
    await advance(599);
    expect(onCooled).not.toHaveBeenCalled();
    await advance(1);
    expect(phase(container)).toBe("idle");
    expect(onCooled).toHaveBeenCalledWith(failure);
    expect(onRevealed).not.toHaveBeenCalled();
  });

  it("skips ahead on a click or Escape, but not on the sound toggle", async () => {
    const work = deferred<number>();
    const onRevealed = vi.fn();
    const { container, getByRole } = render(<Forge emoji="🔥" slug="c" work={work.promise} onRevealed={onRevealed} />);
    await advance(700);
    fireEvent.click(getByRole("button", { name: "Sound" }));
    expect(phase(container)).toBe("striking");
    expect(sounds.setMuted).toHaveBeenCalledWith(true);
    fireEvent.click(container.querySelector("[data-forge]")!);
    expect(phase(container)).toBe("holding");
    await act(async () => work.resolve(7));
    expect(phase(container)).toBe("revealing");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(phase(container)).toBe("revealed");
    expect(onRevealed).toHaveBeenCalledWith(7);
  });

  it("goes straight to holding and reveals with a short fade under reduced motion", async () => {
    reducedMotion(true);
    const work = deferred<string>();
    const onRevealed = vi.fn();
    const { container } = render(<Forge emoji="🌱" slug="d" work={work.promise} onRevealed={onRevealed} />);
    expect(phase(container)).toBe("holding");
    await act(async () => work.resolve("ok"));
    expect(phase(container)).toBe("revealing");
    expect(sounds.clink).not.toHaveBeenCalled();
    expect(sounds.chime).toHaveBeenCalledTimes(1);
    await advance(250);
    expect(onRevealed).toHaveBeenCalledWith("ok");
  });

  it("ignores the outcome of older work once new work arrives", async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    const onRevealed = vi.fn();
    const onCooled = vi.fn();
    const { rerender, container } = render(<Forge emoji="⭐" slug="e" work={first.promise} onRevealed={onRevealed} onCooled={onCooled} />);
    await advance(1000);
    rerender(<Forge emoji="⭐" slug="e" work={second.promise} onRevealed={onRevealed} onCooled={onCooled} />);
    expect(phase(container)).toBe("heating");
    await act(async () => first.reject(new Error("old")));
    await act(async () => second.resolve("new"));
    await advance(620 + 1230 + 1300);
    expect(onRevealed).toHaveBeenCalledTimes(1);
    expect(onRevealed).toHaveBeenCalledWith("new");
    expect(onCooled).not.toHaveBeenCalled();
  });

  it("clears its timers when it goes away", async () => {
    const work = deferred<string>();
    const onRevealed = vi.fn();
    const { unmount } = render(<Forge emoji="⭐" slug="e" work={work.promise} onRevealed={onRevealed} />);
    await act(async () => work.resolve("x"));
    unmount();
    await advance(5000);
    expect(onRevealed).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});
