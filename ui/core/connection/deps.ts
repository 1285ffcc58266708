// What the chat-session controller is built from: the daemon's operations, a
// way to make chat sockets, the chat store, the deployment state, the page's
// watch over the daemon, a clock and a log. The app passes the real ones (`defaultDeps`); tests pass fakes, a
// fresh store and a manual clock.

import { QuorAgentSocket } from "../agentSocket";
import { api as daemonApi } from "../api/catalogue";
import { daemonHealth } from "../daemonHealth";
import { useDeploymentStore, type DeploymentState } from "../deployment";
import type { OutgoingAttachment, QuorFrame } from "../frames";
import { tagged, type Log } from "../log";
import { flushStreamPreviewBatcher, loadChatStore, peekStreamPreview, useChatStore } from "../store";
import type { ChatStore } from "../store/state";
import { systemClock, type Clock } from "./clock";
import { windowActivity, type WindowActivity } from "../windowActivity";

/** What the controller needs of a chat socket (`QuorAgentSocket` in the app, a fake in tests). */
export interface ChatSocket {
  readonly connected: boolean;
  readonly connecting: boolean;
  readonly notRunning: boolean;
  readonly isReconnecting: boolean;
  onFrame(listener: (frame: QuorFrame) => void): void;
  onConnect(listener: () => void): void;
  onDisconnect(listener: (reason: string) => void): void;
  onReconnect(listener: () => void): void;
  onNotRunning(listener: () => void): void;
  /** The socket found the daemon itself not answering; it keeps reconnecting. */
  onUnreachable(listener: () => void): void;
  connect(): Promise<void>;
  /** False (or an exception) when nothing was sent. */
  send(message: string, sessionSlug?: string | null, attachments?: OutgoingAttachment[] | null): boolean | void;
  close(): void;
}

export type ControllerApi = Pick<
  typeof daemonApi,
  | "listAgents"
  | "getAgentConfig"
  | "getAuthState"
  | "listChats"
  | "listSessions"
  | "getHistory"
  | "getLatestTurn"
  | "cancelTurn"
  | "startAgent"
  | "disableAgent"
  | "enableAgent"
  | "deleteAgent"
  | "deleteChat"
  | "createAgent"
  | "putAgentConfig"
  | "claudeLogin"
>;

/**
 * The chat store as the controller uses it: the state and its changes, the
 * live output still waiting in the store's batcher, and the one load of the
 * saved copy.
 */
export interface ControllerStore {
  getState(): ChatStore;
  subscribe(listener: (state: ChatStore, previous: ChatStore) => void): () => void;
  /** A message's live output still waiting in the batcher: newer than the stored one. */
  peekStreamPreview(id: string): string | undefined;
  flushStreamPreview(): void;
  /** Loads the saved copy; the app's store does so once per page. */
  load(): Promise<void>;
}

/** What the controller tells the page's watch over the daemon, and hears from it. */
export interface DaemonLink {
  /** Something could not reach the daemon. */
  suspect(): void;
  /** The daemon answered. */
  answered(): void;
  /** The daemon is gone: its running turns will not finish. Returns the remover. */
  onLost(listener: () => void): () => void;
  /** The daemon is back after an outage. Returns the remover. */
  onBack(listener: () => void): () => void;
}

export type DeploymentView = Pick<DeploymentState, "deployment" | "authMode" | "cloudClaudeLogin" | "update">;

export interface ControllerDeps {
  api: ControllerApi;
  createSocket: (slug: string, sessionSlug: string) => ChatSocket;
  store: ControllerStore;
  deployment: { getState(): DeploymentView };
  reloadPage: () => void;
  daemon: DaemonLink;
  /** Lines go out under "[useQuorConnection]". */
  log: Log;
  clock: Clock;
  /** Whether the window is in front: the roster poll slows down while it is not. */
  activity: WindowActivity;
}

/** The page's own chat store. */
export const appChatStore: ControllerStore = {
  getState: () => useChatStore.getState(),
  subscribe: (listener) => useChatStore.subscribe(listener),
  peekStreamPreview,
  flushStreamPreview: flushStreamPreviewBatcher,
  load: loadChatStore,
};

export function defaultDeps(): ControllerDeps {
  return {
    api: daemonApi,
    createSocket: (slug, sessionSlug) => new QuorAgentSocket(slug, sessionSlug),
    store: appChatStore,
    deployment: useDeploymentStore,
    reloadPage: () => window.location.reload(),
    daemon: daemonHealth,
    log: tagged("useQuorConnection"),
    clock: systemClock,
    activity: windowActivity,
  };
}
