// The chat screen's controller as a hook: mounted once by the main screen for
// the life of the page. The work is done by `ChatController`; this hook keeps
// one instance, starts and stops it with the screen, and exposes what the
// screens read and the handlers they call.

import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import {
  ChatController,
  orderAgents,
  type AgentCreator,
  type ConnectionView,
  type CreationResult,
  type CreationValues,
  type SendOutcome,
} from "./connection/controller";
import type { AgentRecord } from "./connection/agents";
import { computeGate, type Gate } from "./connection/gate";
import type { ChatRow } from "./api/types";
import { selectActiveChatKey, useChatStore, type Message, type MessageAttachment } from "./store";

export { ChatController, orderAgents } from "./connection/controller";
export type {
  AgentCreator,
  ChatSocket,
  ConnectionView,
  ControllerDeps,
  CreationResult,
  CreationValues,
  SendOutcome,
} from "./connection/controller";
export { DEFAULT_BUSY_MODE, agentFromApi, readBusyMode, type AgentRecord, type BusyMode } from "./connection/agents";
export { computeGate, type Gate, type GateKind, type SupervisorView } from "./connection/gate";
export {
  announceTurnStart,
  formatTokens,
  getUserLocale,
  getUserTimeZone,
  pendingGreetings,
  subscribeTurnStarts,
  type TurnStart,
} from "./connection/helpers";
export { historyToMessages, historyToolCalls } from "./connection/history";
export { codePointOffsetToIndex, smartAppend, stripLoadSentinels } from "./connection/text";

const NO_MESSAGES: Message[] = [];

export interface QuorConnection {
  connected: boolean;
  connecting: boolean;
  agentNotRunning: boolean;
  thinking: boolean;
  messages: Message[];
  agents: AgentRecord[];
  activeAgentId: string;
  activeAgent: AgentRecord | undefined;
  gate: Gate;
  authSignedOut: boolean;
  authMessage: string | null;
  signingIn: boolean;
  restoreText: string;
  restoreAttachments: MessageAttachment[];
  forceScrollCounter: number;
  attentionScrollCounter: number;

  handleClaudeLogin(): Promise<boolean>;
  handleSend(text: string, agentSlug: string, attachments?: MessageAttachment[] | null, chatKey?: string | null): Promise<SendOutcome>;
  handleStop(): void;
  handleSwitchAgent(slug: string): void;
  handleStartAgent(slug: string): Promise<void>;
  handleEmergencyStop(slug: string): Promise<void>;
  handleReEnable(slug: string): Promise<void>;
  handleCreateAgent(values: CreationValues): Promise<CreationResult>;
  handleDeleteAgent(slug: string, options?: { deleteWorkspace?: boolean; copyTo?: string | null }): Promise<unknown>;
  deleteChat(slug: string, row: Pick<ChatRow, "id" | "session_slug" | "live">): Promise<void>;
  handleRestoreConsumed(): void;
}

export interface QuorConnectionOptions {
  /** The creation flow of the onboarding and creation screens; a plain create-and-start otherwise. */
  createAgent?: AgentCreator;
  /** A prepared controller (tests and previews); one is made otherwise. */
  controller?: ChatController;
}

export function useQuorConnection(options: QuorConnectionOptions = {}): QuorConnection {
  const [controller] = useState(
    () => options.controller ?? new ChatController(options.createAgent ? { createAgent: options.createAgent } : {}),
  );

  useEffect(() => {
    void controller.start();
    return () => controller.stop();
  }, [controller]);

  const activeAgentId = useChatStore((s) => s.activeAgentId);
  const activeKey = useChatStore(selectActiveChatKey);
  const messages = useChatStore((s) => s.agentMessages[activeKey] ?? NO_MESSAGES);
  const thinking = useChatStore((s) => s.agentThinking[activeKey] === true);
  const { fetchedAgents, agentOrder, agentOverrides } = useChatStore(
    useShallow((s) => ({ fetchedAgents: s.fetchedAgents, agentOrder: s.agentOrder, agentOverrides: s.agentOverrides })),
  );
  const agents = useMemo(
    () => orderAgents({ fetchedAgents, agentOrder, agentOverrides }),
    [fetchedAgents, agentOrder, agentOverrides],
  );
  const activeAgent = useMemo(() => agents.find((a) => a.id === activeAgentId), [agents, activeAgentId]);

  const view = useStore(
    controller.view,
    useShallow((v: ConnectionView) => ({
      connected: !!v.connected[activeAgentId],
      connecting: !!v.connecting[activeAgentId],
      agentNotRunning: !!v.notRunning[activeAgentId],
      disabled: !!v.disabled[activeAgentId],
      supervisor: v.supervisor[activeAgentId],
      enabled: v.enabled,
      authSignedOut: v.authSignedOut,
      authMessage: v.authMessage,
      signingIn: v.signingIn,
      restoreText: v.restoreText,
      restoreAttachments: v.restoreAttachments,
      forceScrollCounter: v.forceScrollCounter,
      attentionScrollCounter: v.attentionScrollCounter,
    })),
  );

  const gate = useMemo(
    () =>
      computeGate({
        view: view.supervisor,
        recordStatus: activeAgent?.status,
        connecting: view.connecting,
        disabled: view.disabled,
        enabled: view.enabled,
      }),
    [view.supervisor, activeAgent?.status, view.connecting, view.disabled, view.enabled],
  );

  const handlers = useMemo(
    () => ({
      handleClaudeLogin: () => controller.handleClaudeLogin(),
      handleSend: (text: string, agentSlug: string, attachments?: MessageAttachment[] | null, chatKey?: string | null) =>
        controller.handleSend(text, agentSlug, attachments, chatKey),
      handleStop: () => controller.handleStop(),
      handleSwitchAgent: (slug: string) => controller.handleSwitchAgent(slug),
      handleStartAgent: (slug: string) => controller.handleStartAgent(slug),
      handleEmergencyStop: (slug: string) => controller.handleEmergencyStop(slug),
      handleReEnable: (slug: string) => controller.handleReEnable(slug),
      handleCreateAgent: (values: CreationValues) => controller.handleCreateAgent(values),
      handleDeleteAgent: (slug: string, opts?: { deleteWorkspace?: boolean; copyTo?: string | null }) =>
        controller.handleDeleteAgent(slug, opts),
      deleteChat: (slug: string, row: Pick<ChatRow, "id" | "session_slug" | "live">) => controller.deleteChat(slug, row),
      handleRestoreConsumed: () => controller.handleRestoreConsumed(),
    }),
    [controller],
  );

  return {
    connected: view.connected,
    connecting: view.connecting,
    agentNotRunning: view.agentNotRunning,
    thinking,
    messages,
    agents,
    activeAgentId,
    activeAgent,
    gate,
    authSignedOut: view.authSignedOut,
    authMessage: view.authMessage,
    signingIn: view.signingIn,
    restoreText: view.restoreText,
    restoreAttachments: view.restoreAttachments,
    forceScrollCounter: view.forceScrollCounter,
    attentionScrollCounter: view.attentionScrollCounter,
    ...handlers,
  };
}
