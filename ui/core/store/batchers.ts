// Streamed text arrives many times a second. A batcher holds the newest value
// per message and writes all of them in one store update at most every 50 ms,
// so the screen re-renders a few times a second instead of once per piece.

export const BATCH_INTERVAL_MS = 50;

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
): StreamBatcher {
  let pending = new Map<string, PendingValue>();
  let timer: ReturnType<typeof setTimeout> | null = null;

  const flush = () => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    if (pending.size === 0) return;
    const batch = pending;
    pending = new Map();
    write(batch);
  };

  return {
    update(key, id, value) {
      pending.set(id, { key, value });
      if (timer === null) timer = setTimeout(flush, intervalMs);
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
