// Draft timing: what the user types is shown at once and written to the store
// after a pause, remembered with the chat it was typed in, so a quick switch
// of chats never files the text under the wrong chat.

export const DRAFT_SAVE_MS = 300;

export interface DraftTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const realTimers: DraftTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface DraftSaver {
  /** Remembers the text for its chat and writes it after the pause without further edits. */
  schedule(key: string, text: string): void;
  /** Writes a pending draft now (chat switch, unmount). */
  flush(): void;
  /** Drops a pending draft without writing it (the text was just sent). With a key, only that chat's. */
  cancel(key?: string): void;
  pending(): { key: string; text: string } | null;
}

export function createDraftSaver(
  write: (key: string, text: string) => void,
  delayMs: number = DRAFT_SAVE_MS,
  timers: DraftTimers = realTimers,
): DraftSaver {
  let pending: { key: string; text: string } | null = null;
  let handle: unknown = null;

  const clear = () => {
    if (handle !== null) timers.clearTimeout(handle);
    handle = null;
  };
  const flush = () => {
    clear();
    const p = pending;
    pending = null;
    if (p) write(p.key, p.text);
  };

  return {
    schedule(key, text) {
      // A draft of another chat still waiting goes to its own chat first.
      if (pending && pending.key !== key) flush();
      clear();
      pending = { key, text };
      handle = timers.setTimeout(flush, delayMs);
    },
    flush,
    cancel(key) {
      if (!pending || (key !== undefined && pending.key !== key)) return;
      clear();
      pending = null;
    },
    pending: () => (pending ? { ...pending } : null),
  };
}
