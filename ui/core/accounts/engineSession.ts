// One shown ChatGPT or Gemini section's conversation with the daemon. Every
// request takes a number; closing the section takes one too. An answer is
// applied only while its number is still the latest, so a late answer (of a
// poll overtaken by an action, or of a section since closed) changes nothing.

import { tagged } from "../log";
import { ENGINE_TEXT, keepsPolling, readEngineRecord, type EngineKind, type EngineRecord } from "./engineAccount";

const log = tagged("engineAccount");

export const ENGINE_POLL_MS = 1_500;

export interface EngineSnapshot {
  record: EngineRecord | null;
  /** An action runs: every button is disabled. */
  busy: boolean;
  error: string | null;
}

export interface EngineSessionOptions {
  kind: EngineKind;
  load(): Promise<unknown>;
  /** Told every record applied (the deployment state learns from it). */
  report?(record: EngineRecord): void;
  onChange(snapshot: EngineSnapshot): void;
  pollMs?: number;
}

export interface EngineSession {
  open(): void;
  close(): void;
  /** Runs an action whose answer is the account's record; `then` sees the record applied. */
  act(operation: () => Promise<unknown>, then?: (record: EngineRecord) => void): Promise<void>;
}

export function createEngineSession(options: EngineSessionOptions): EngineSession {
  const texts = ENGINE_TEXT[options.kind];
  const pollMs = options.pollMs ?? ENGINE_POLL_MS;
  let counter = 0;
  let closed = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let snapshot: EngineSnapshot = { record: null, busy: false, error: null };

  const emit = (patch: Partial<EngineSnapshot>) => {
    snapshot = { ...snapshot, ...patch };
    options.onChange(snapshot);
  };
  const stopPolling = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const schedule = () => {
    stopPolling();
    const record = snapshot.record;
    if (closed || snapshot.busy || record === null || !keepsPolling(options.kind, record)) return;
    timer = setTimeout(() => void fetchRecord(texts.refreshFailed), pollMs);
  };
  const apply = (raw: unknown): EngineRecord => {
    const record = readEngineRecord(raw);
    options.report?.(record);
    emit({ record });
    schedule();
    return record;
  };

  async function fetchRecord(failure: string | null): Promise<void> {
    const mine = ++counter;
    try {
      const raw = await options.load();
      if (mine === counter && !closed) apply(raw);
    } catch (err) {
      log.warn(`${options.kind} account could not be read:`, err);
      if (mine === counter && !closed && failure !== null) emit({ error: failure });
    }
  }

  return {
    open() {
      closed = false;
      void fetchRecord(texts.loadFailed);
    },
    close() {
      closed = true;
      counter++;
      stopPolling();
    },
    async act(operation, then) {
      if (snapshot.busy || closed) return;
      stopPolling();
      const mine = ++counter;
      emit({ busy: true, error: null });
      try {
        const raw = await operation();
        if (mine !== counter || closed) return;
        snapshot = { ...snapshot, busy: false };
        const record = apply(raw);
        then?.(record);
      } catch (err) {
        if (mine !== counter || closed) return;
        log.warn(`${options.kind} action failed:`, err);
        emit({ busy: false, error: texts.actionFailed });
        // Show where the daemon stands now (an attempt may have moved on meanwhile); the error stays.
        void fetchRecord(null);
      }
    },
  };
}
