// The hosted workspace's Claude Code account: its record, the sign-in
// attempt with its pasted code, and the billing switch. One shown section
// keeps asking the daemon every 1.5 s; an action in flight pauses that, and an
// answer asked for before the latest action began is dropped.

import { ApiError } from "../api/base";
import { isObject } from "../guards";
import { tagged } from "../log";

const log = tagged("cloudClaude");

export const CLOUD_POLL_MS = 1_500;
/** The states of a running attempt. */
export const CLOUD_SIGN_IN_STEPS: ReadonlySet<string> = new Set(["starting", "waiting", "verifying"]);

export interface CloudAttempt {
  attemptId: string | null;
  state: string | null;
  url: string | null;
  error: string | null;
  simulated: boolean;
}

export interface CloudRecord {
  authMode: string | null;
  connected: boolean;
  apiKeySet: boolean;
  logoutPending: boolean;
  cleanupPending: boolean;
  authError: string | null;
  attempt: CloudAttempt | null;
  /** The daemon plays the workspace's Claude sign-in. */
  simulated: boolean;
}

const text = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value : null);

export function readCloudAttempt(raw: unknown): CloudAttempt | null {
  if (!isObject(raw)) return null;
  return { attemptId: text(raw.attempt_id), state: text(raw.state), url: text(raw.url), error: text(raw.error), simulated: raw.simulated === true };
}

export function readCloudRecord(raw: unknown): CloudRecord {
  const r = isObject(raw) ? raw : {};
  return {
    authMode: text(r.auth_mode),
    connected: r.connected === true,
    apiKeySet: r.api_key_set === true,
    logoutPending: r.logout_pending === true,
    cleanupPending: r.cleanup_pending === true,
    authError: text(r.auth_error),
    attempt: readCloudAttempt(r.attempt),
    simulated: r.simulated === true,
  };
}

/** The agents a billing change could not switch, from a reply's `reload.failed`. */
export function failedAgents(reply: unknown): string[] {
  const reload = isObject(reply) && isObject(reply.reload) ? reply.reload : null;
  return reload && Array.isArray(reload.failed) ? reload.failed.filter((n): n is string => typeof n === "string" && n !== "") : [];
}

export function cloudErrorText(err: unknown): string {
  if (err instanceof ApiError) return err.detail || "The workspace could not complete this action. Try again.";
  // fetch's own failure: the workspace did not answer at all.
  if (err instanceof TypeError) return "Could not reach your workspace. Try again.";
  if (err instanceof Error && err.message) return err.message;
  return "Could not reach your workspace. Try again.";
}

export const BILLING_NAMES: Record<string, string> = {
  subscription: "Claude subscription",
  openrouter: "OpenRouter",
  api_key: "Anthropic API key",
};

export interface CloudApi {
  getCloudClaudeAccount(): Promise<unknown>;
  startCloudClaudeLogin(): Promise<unknown>;
  submitCloudClaudeCode(attempt: string, code: string): Promise<unknown>;
  cancelCloudClaudeLogin(attempt: string): Promise<unknown>;
  selectCloudBilling(mode: "subscription" | "api_key", attemptId?: string | null): Promise<unknown>;
  logoutCloudClaude(): Promise<unknown>;
  reloadCloudAuth(): Promise<unknown>;
}

export interface CloudSnapshot {
  record: CloudRecord | null;
  busy: boolean;
  error: string | null;
  /** Agents the last billing change could not switch. */
  failed: string[];
}

export interface CloudSessionOptions {
  api: CloudApi;
  setAuthMode(mode: string): void;
  onReady?: () => void;
  onChange(snapshot: CloudSnapshot): void;
  pollMs?: number;
}

export interface CloudSession {
  open(): void;
  close(): void;
  start(): Promise<void>;
  /** True once the daemon took the code. */
  submitCode(code: string): Promise<boolean>;
  cancel(): Promise<void>;
  choose(mode: "subscription" | "api_key"): Promise<void>;
  logout(): Promise<void>;
  reload(): Promise<void>;
}

export function createCloudSession(options: CloudSessionOptions): CloudSession {
  const pollMs = options.pollMs ?? CLOUD_POLL_MS;
  let snapshot: CloudSnapshot = { record: null, busy: false, error: null, failed: [] };
  let closed = true;
  let acting = false;
  /** Moves on with every action, so a poll asked for before it is dropped. */
  let actions = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  /** The error shown came from a poll, and the next good poll takes it away. */
  let pollError = false;

  const emit = (patch: Partial<CloudSnapshot>) => {
    snapshot = { ...snapshot, ...patch };
    options.onChange(snapshot);
  };
  const takeMode = (record: CloudRecord) => {
    if (record.authMode) options.setAuthMode(record.authMode);
  };

  const schedule = () => {
    if (timer !== null) clearTimeout(timer);
    timer = closed ? null : setTimeout(() => void poll(), pollMs);
  };

  async function poll(): Promise<void> {
    timer = null;
    if (closed) return;
    if (acting) {
      schedule();
      return;
    }
    const asked = actions;
    try {
      const raw = await options.api.getCloudClaudeAccount();
      if (!closed && asked === actions && !acting) {
        const record = readCloudRecord(raw);
        takeMode(record);
        emit(pollError ? { record, error: null } : { record });
        pollError = false;
      }
    } catch (err) {
      if (!closed && asked === actions && !acting) {
        log.warn("the workspace's Claude account could not be read:", err);
        pollError = true;
        emit({ error: cloudErrorText(err) });
      }
    }
    schedule();
  }

  /** One action at a time; a second is ignored. */
  async function act(work: () => Promise<void>): Promise<boolean> {
    if (acting || closed) return false;
    acting = true;
    actions++;
    pollError = false;
    emit({ busy: true, error: null });
    try {
      await work();
      return true;
    } catch (err) {
      if (!closed) emit({ error: cloudErrorText(err) });
      return false;
    } finally {
      acting = false;
      if (!closed) emit({ busy: false });
    }
  }

  const withRecord = (change: (record: CloudRecord) => CloudRecord) => {
    if (snapshot.record && !closed) emit({ record: change(snapshot.record) });
  };
  const attemptId = () => snapshot.record?.attempt?.attemptId ?? null;
  const replaceAttempt = (raw: unknown) => withRecord((r) => ({ ...r, attempt: readCloudAttempt(raw) }));

  return {
    open() {
      closed = false;
      void poll();
    },
    close() {
      closed = true;
      actions++;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
    start: async () => {
      await act(async () => replaceAttempt(await options.api.startCloudClaudeLogin()));
    },
    submitCode: (code) =>
      act(async () => {
        const id = attemptId();
        if (!id) throw new Error("This sign-in has no attempt to finish. Start again.");
        replaceAttempt(await options.api.submitCloudClaudeCode(id, code.trim()));
      }),
    cancel: async () => {
      await act(async () => {
        const id = attemptId();
        if (id) replaceAttempt(await options.api.cancelCloudClaudeLogin(id));
      });
    },
    choose: async (mode) => {
      await act(async () => {
        const attempt = snapshot.record?.attempt;
        const id = mode === "subscription" && attempt?.state === "ready" ? attempt.attemptId : null;
        const failed = failedAgents(await options.api.selectCloudBilling(mode, id));
        options.setAuthMode(mode);
        withRecord((r) => ({
          ...r,
          authMode: mode,
          connected: mode === "subscription" ? true : r.connected,
          attempt: id && r.attempt ? { ...r.attempt, state: "connected" } : r.attempt,
        }));
        emit({ failed });
        if (failed.length === 0) options.onReady?.();
      });
    },
    logout: async () => {
      await act(async () => {
        const failed = failedAgents(await options.api.logoutCloudClaude());
        withRecord((r) => ({ ...r, connected: false, logoutPending: false }));
        emit({ failed });
      });
    },
    reload: async () => {
      await act(async () => {
        const failed = failedAgents(await options.api.reloadCloudAuth());
        emit({ failed });
        if (failed.length === 0) options.onReady?.();
      });
    },
  };
}
