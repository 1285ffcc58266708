// What the frame and the chat view read from the chat-session controller. The
// main screen mounts the controller once and hands its result down through
// this context.

import { createContext, useContext } from "react";
import type { AgentRecord, Message } from "../../core/store/types";

export interface GateState {
  kind: string;
  retryCount: number;
}

export interface ChatConnection {
  connected: boolean;
  connecting: boolean;
  agentNotRunning: boolean;
  thinking: boolean;
  messages: Message[];
  agents: AgentRecord[];
  activeAgentId: string;
  activeAgent: AgentRecord | null | undefined;
  gate: GateState;
  authSignedOut: boolean;
  authMessage: string | null | undefined;
  signingIn: boolean;
  restoreText: string | null | undefined;
  forceScrollCounter: number;
  attentionScrollCounter: number;
  handleClaudeLogin(): Promise<boolean> | boolean;
  handleSend(text: string, agentSlug: string, attachments?: unknown, chatKey?: string): unknown;
  handleStop(): unknown;
  handleSwitchAgent(slug: string): unknown;
  handleStartAgent(slug: string): unknown;
  handleEmergencyStop(slug: string): Promise<unknown> | unknown;
  handleReEnable(slug: string): unknown;
  handleRestoreConsumed(): unknown;
}

export const ConnectionContext = createContext<ChatConnection | null>(null);

export function useConnection(): ChatConnection {
  const conn = useContext(ConnectionContext);
  if (!conn) throw new Error("useConnection: the main screen has not mounted the chat connection");
  return conn;
}
