// What the frame and the chat view read from the chat-session controller. The
// main screen mounts the controller once and hands its result down through
// this context.

import { createContext, useContext } from "react";
import type { QuorConnection } from "../../core/useQuorConnection";

export type ChatConnection = QuorConnection;

export const ConnectionContext = createContext<ChatConnection | null>(null);

export function useConnection(): ChatConnection {
  const conn = useContext(ConnectionContext);
  if (!conn) throw new Error("useConnection: the main screen has not mounted the chat connection");
  return conn;
}
