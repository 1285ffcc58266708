// Streamed text arrives many times a second. A batcher holds the newest value
// per message and writes all of them in one store update at most every 50 ms,
// so the screen re-renders a few times a second instead of once per piece.
//
// In the page the write also waits for the next frame the browser draws: a
// long reply's pieces can keep the page so busy that frames come only every
// few hundred milliseconds, and every write in between was rendered by React
// and never seen.

export const BATCH_INTERVAL_MS = 50;
/** The longest a write waits for a frame (none come while the window is hidden). */
export const FRAME_WAIT_MS = 250;

/** Runs `run` once, at the next frame or sooner; returns what cancels it. */
export type FrameWait = (run: () => void) => () => void;

/** Waits for the next animation frame, or `FRAME_WAIT_MS`, whichever comes first. */
export const nextFrameOrSoon: FrameWait = (run) => {
  if (typeof requestAnimationFrame !== "function" || (typeof document !== "undefined" && document.visibilityState === "hidden")) {
    run();
    return () => undefined;
  }
  let done = false;
  const cancel = () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
  const once = () => {
    if (done) return;
    cancel();
    run();
  };
  const frame = requestAnimationFrame(once);
  const timer = setTimeout(once, FRAME_WAIT_MS);
  return cancel;
};

export interface PendingValue {
  key: string;
  value: string;
}

export interface StreamBatcher {
  /** Replaces the pending value of a message and starts the timer when none runs. */
  update(key: string, id: string, value: string): void;
  /** The pending value of a message, if any. */
  peek(id: string): string | undefined;
  /** Writes everything pending now. */
  flush(): void;
  /** Forgets pending values of one chat (it is being deleted). */
  dropChat(key: string): void;
}

export function createStreamBatcher(
  write: (pending: Map<string, PendingValue>) => void,
  intervalMs = BATCH_INTERVAL_MS,
  waitForFrame: FrameWait | null = null,
): StreamBatcher {
  let pending = new Map<string, PendingValue>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let cancelFrame: (() => void) | null = null;

  const flush = () => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    cancelFrame?.();
    cancelFrame = null;
    if (pending.size === 0) return;
    const batch = pending;
    pending = new Map();
    write(batch);
  };

  return {
    update(key, id, value) {
      pending.set(id, { key, value });
      if (timer !== null || cancelFrame !== null) return;
      timer = setTimeout(() => {
        timer = null;
        if (!waitForFrame) return flush();
        let ran = false;
        const cancel = waitForFrame(() => {
          ran = true;
          flush();
        });
        // A hidden window writes at once: then there is no frame left to wait for.
        if (!ran) cancelFrame = cancel;
      }, intervalMs);
    },
    peek(id) {
      return pending.get(id)?.value;
    },
    flush,
    dropChat(key) {
      for (const [id, p] of pending) if (p.key === key) pending.delete(id);
    },
  };
}
