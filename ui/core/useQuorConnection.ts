// The chat screen's controller as a hook: mounted once by the main screen for
// the life of the page. The work is done by `ChatController`; this hook keeps
// one instance, starts and stops it with the screen, and exposes what the
// screens read and the handlers they call.

import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { ChatController } from "./connection/controller";
import type { SendOutcome } from "./connection/sending";
import type { ConnectionView } from "./connection/view";
import type { CreationInput, CreationResult } from "./agentCreation";
import { computeGate, type Gate } from "./connection/gate";
import type { ChatRow } from "./api/types";
import { useChatStore } from "./store";
import { selectActiveChatKey } from "./store/selectors";
import type { AgentRecord, Message, MessageAttachment } from "./store/types";
import { useOrderedAgents } from "./useOrderedAgents";

const NO_MESSAGES: Message[] = [];

/** The controller's per-agent marks; the screens read them for the active agent only. */
type PerAgentMarks = "connected" | "connecting" | "notRunning" | "disabled" | "supervisor" | "enabled";

/** The controller's page-wide values (sign-in state, restore text, scroll counters), handed on as they are. */
export type PageWideView = Omit<ConnectionView, PerAgentMarks>;

export interface QuorConnection extends PageWideView {
  connected: boolean;
  connecting: boolean;
  agentNotRunning: boolean;
  thinking: boolean;
  messages: Message[];
  agents: AgentRecord[];
  activeAgentId: string;
  activeAgent: AgentRecord | undefined;
  gate: Gate;

  handleClaudeLogin(): Promise<boolean>;
  handleSend(text: string, agentSlug: string, attachments?: MessageAttachment[] | null, chatKey?: string | null): Promise<SendOutcome>;
  handleStop(): void;
  handleSwitchAgent(slug: string): void;
  handleStartAgent(slug: string): Promise<void>;
  handleEmergencyStop(slug: string): Promise<void>;
  handleReEnable(slug: string): Promise<void>;
  handleCreateAgent(input: CreationInput): Promise<CreationResult>;
  handleDeleteAgent(slug: string, options?: { deleteWorkspace?: boolean; copyTo?: string | null }): Promise<unknown>;
  deleteChat(slug: string, row: Pick<ChatRow, "id" | "session_slug" | "live">): Promise<void>;
  handleRestoreConsumed(): void;
}

export interface QuorConnectionOptions {
  /** A prepared controller (tests and previews); one is made otherwise. */
  controller?: ChatController;
}

export function useQuorConnection(options: QuorConnectionOptions = {}): QuorConnection {
  const [controller] = useState(() => options.controller ?? new ChatController());

  useEffect(() => {
    void controller.start();
    return () => controller.stop();
  }, [controller]);

  const activeAgentId = useChatStore((s) => s.activeAgentId);
  const activeKey = useChatStore(selectActiveChatKey);
  const messages = useChatStore((s) => s.agentMessages[activeKey] ?? NO_MESSAGES);
  const thinking = useChatStore((s) => s.agentThinking[activeKey] === true);
  const agents = useOrderedAgents();
  const activeAgent = useMemo(() => agents.find((a) => a.id === activeAgentId), [agents, activeAgentId]);

  const { supervisor, disabled, enabled, ...view } = useStore(
    controller.view,
    useShallow(({ connected, connecting, notRunning, disabled, supervisor, enabled, ...pageWide }: ConnectionView) => ({
      connected: !!connected[activeAgentId],
      connecting: !!connecting[activeAgentId],
      agentNotRunning: !!notRunning[activeAgentId],
      disabled: !!disabled[activeAgentId],
      supervisor: supervisor[activeAgentId],
      enabled,
      ...pageWide,
    })),
  );

  const gate = useMemo(
    () =>
      computeGate({ view: supervisor, recordStatus: activeAgent?.status, connecting: view.connecting, disabled, enabled }),
    [supervisor, activeAgent?.status, view.connecting, disabled, enabled],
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
      handleCreateAgent: (input: CreationInput) => controller.handleCreateAgent(input),
      handleDeleteAgent: (slug: string, opts?: { deleteWorkspace?: boolean; copyTo?: string | null }) =>
        controller.handleDeleteAgent(slug, opts),
      deleteChat: (slug: string, row: Pick<ChatRow, "id" | "session_slug" | "live">) => controller.deleteChat(slug, row),
      handleRestoreConsumed: () => controller.handleRestoreConsumed(),
    }),
    [controller],
  );

  return { ...view, thinking, messages, agents, activeAgentId, activeAgent, gate, ...handlers };
}
