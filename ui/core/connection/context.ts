// What the parts of the chat-session controller (recovery, roster poll,
// sending, agent actions) share. The controller implements it; each part
// reaches the others only through it, never by importing the controller.

import type { ChatSessions } from "./chatSession";
import type { ChatSocket, ControllerDeps } from "./deps";
import type { FrameContext } from "./frameHandlers";
import type { ConnectionViewModel } from "./view";

export interface ConnectionContext {
  readonly deps: ControllerDeps;
  readonly sessions: ChatSessions;
  readonly view: ConnectionViewModel;
  readonly frames: FrameContext;
  /** Between `start` and `stop`. */
  readonly running: boolean;
  /**
   * Opens the chat's socket unless it is open, opening, or the chat was deleted.
   * With `now`, an opening already under way (or a reconnect waiting out its
   * back-off) is replaced by a fresh one.
   */
  connectChat(key: string, options?: { now?: boolean }): void;
  /** Opens the chat's socket and waits for it: the socket once connected, else null. */
  ensureConnected(key: string): Promise<ChatSocket | null>;
}
