// How the user's agents are deployed and billed, as the daemon last said, and
// the sign-out from a hosted workspace. Several screens change behaviour by
// these values, so they live in one observable record for the page.

import { create } from "zustand";
import type { AuthStateReply, EngineState, RepliesFrom } from "./api/types";
import { isObject, sameJson } from "./guards";
import { tagged } from "./log";

const log = tagged("deployment");

export interface DeploymentState {
  /** "hosted" for a workspace run by the account web service; null until known. */
  deployment: string | null;
  /** "subscription", "api_key" or "openrouter"; null until known. */
  authMode: string | null;
  /** Claude sign-in goes through the account web service. */
  cloudClaudeLogin: boolean;
  /** Per runtime ("codex", "gemini"). */
  engines: Record<string, EngineState>;
  /** Where a new agent's replies come from now; null until the daemon says. */
  repliesFrom: RepliesFrom | null;
  /** Takes the members a reply carries; missing or null members keep their value. */
  update(reply: Partial<AuthStateReply> | null | undefined): void;
}

function readEngines(value: Record<string, unknown>): Record<string, EngineState> {
  const out: Record<string, EngineState> = {};
  for (const [name, raw] of Object.entries(value)) {
    if (!isObject(raw)) continue;
    const engine: EngineState = {};
    if (typeof raw.available === "boolean") engine.available = raw.available;
    if (typeof raw.connected === "boolean") engine.connected = raw.connected;
    if (typeof raw.auth_state === "string") engine.auth_state = raw.auth_state;
    if (typeof raw.reason === "string" || raw.reason === null) engine.reason = raw.reason;
    if (raw.simulated === true) engine.simulated = true;
    out[name] = engine;
  }
  return out;
}

/** The part of a reply that changes the state; members of the wrong type are ignored. */
export function deploymentPatch(reply: unknown): Partial<Omit<DeploymentState, "update">> {
  const patch: Partial<Omit<DeploymentState, "update">> = {};
  if (!isObject(reply)) return patch;
  if (isObject(reply.engines)) patch.engines = readEngines(reply.engines);
  if (typeof reply.deployment === "string") patch.deployment = reply.deployment;
  if (typeof reply.auth_mode === "string") patch.authMode = reply.auth_mode;
  if (typeof reply.claude_cloud_login === "boolean") patch.cloudClaudeLogin = reply.claude_cloud_login;
  const from = reply.replies_from;
  if (isObject(from) && typeof from.provider === "string") {
    patch.repliesFrom = { provider: from.provider, model: typeof from.model === "string" ? from.model : null };
  }
  return patch;
}

export const useDeploymentStore = create<DeploymentState>()((set) => ({
  deployment: null,
  authMode: null,
  cloudClaudeLogin: false,
  engines: {},
  repliesFrom: null,
  update(reply) {
    // The sign-in state is polled every few seconds and nearly always says the same.
    const patch = deploymentPatch(reply);
    set((s) => {
      const changed = Object.entries(patch).filter(([name, value]) => !sameJson(s[name as keyof typeof patch], value));
      return changed.length > 0 ? Object.fromEntries(changed) : s;
    });
  },
}));

/**
 * A provider screen's newer word on one engine (a sign-in it watched), given
 * as a change of what the deployment state holds for it; the other engines
 * stay as the daemon last said.
 */
export function reportEngine(name: string, change: (previous: EngineState | undefined) => EngineState): void {
  useDeploymentStore.setState((s) => ({ engines: { ...s.engines, [name]: change(s.engines[name]) } }));
}

export function isHosted(state: Pick<DeploymentState, "deployment"> = useDeploymentStore.getState()): boolean {
  return state.deployment === "hosted";
}

/** Whether the workspace is a hosted one. */
export function useIsHosted(): boolean {
  return useDeploymentStore(isHosted);
}

/** Address of the account web service; empty in this application (its pages are on our own origin). */
export const ACCOUNT_SERVICE_URL = "";

/** The account service's sign-in page, returning to `next` afterwards. */
export function loginUrl(next: string, accountService: string = ACCOUNT_SERVICE_URL): string {
  const page = accountService ? `${accountService.replace(/\/+$/, "")}/login` : "/_login";
  return `${page}?next=${encodeURIComponent(next)}`;
}

let signingOut = false;

/** True once a hosted sign-out has begun on this page. */
export function isSigningOutOfCloud(): boolean {
  return signingOut;
}

export interface SignOutDeps {
  origin?: string;
  fetchImpl?: typeof fetch;
  clearPersisted?: () => void | Promise<void>;
  navigate?: (url: string) => void;
}

async function clearSavedStore(): Promise<void> {
  const store = await import("./store");
  store.clearPersistedState();
}

/**
 * Signs out of a hosted workspace: tells the account service, forgets the
 * saved chats of this browser, and goes to the sign-in page. Every step after
 * the first runs even when an earlier one failed.
 */
export async function logOutOfCloud(deps: SignOutDeps = {}): Promise<void> {
  signingOut = true;
  const origin = deps.origin ?? window.location.origin;
  const fetchImpl = deps.fetchImpl ?? fetch;
  try {
    await fetchImpl(`${origin}/_logout`, { method: "POST", credentials: "same-origin" });
  } catch (err) {
    log.warn("sign-out request failed; leaving anyway:", err);
  }
  try {
    await (deps.clearPersisted ?? clearSavedStore)();
  } catch (err) {
    log.warn("could not clear the saved state:", err);
  }
  const navigate = deps.navigate ?? ((url: string) => window.location.assign(url));
  navigate(loginUrl(`${origin}/`));
}

/** Test hook: back to a fresh page. */
export function resetDeploymentState(): void {
  signingOut = false;
  useDeploymentStore.setState({ deployment: null, authMode: null, cloudClaudeLogin: false, engines: {}, repliesFrom: null });
}
