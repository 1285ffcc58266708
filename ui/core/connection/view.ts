// The controller's own observable state, apart from the chat store: per-agent
// connection marks, the supervisor's view of each agent, the sign-in state,
// the text handed back to the composer and the two scroll counters.

import { createStore, type StoreApi } from "zustand/vanilla";
import { agentOfChatKey } from "../chatKeys";
import { activeChatKeyFor } from "../store/selectors";
import type { ChatStore } from "../store/state";
import type { MessageAttachment } from "../store/types";
import type { SupervisorView } from "./gate";

export interface ConnectionView {
  connected: Record<string, true>;
  connecting: Record<string, true>;
  notRunning: Record<string, true>;
  disabled: Record<string, true>;
  supervisor: Record<string, SupervisorView>;
  /** The active agent's `enabled` setting: true, false or unknown. */
  enabled: boolean | null;
  authSignedOut: boolean;
  authMessage: string | null;
  signingIn: boolean;
  /** Text handed back to the composer (after a stop or a failed send). */
  restoreText: string;
  /** Attachments handed back with it (already uploaded; the composer may offer them again). */
  restoreAttachments: MessageAttachment[];
  forceScrollCounter: number;
  attentionScrollCounter: number;
}

/** The per-agent marks. */
export type AgentFlag = "connected" | "connecting" | "notRunning" | "disabled";

const AGENT_FLAGS: readonly AgentFlag[] = ["connected", "connecting", "notRunning", "disabled"];

function initialView(): ConnectionView {
  return {
    connected: {},
    connecting: {},
    notRunning: {},
    disabled: {},
    supervisor: {},
    enabled: null,
    authSignedOut: false,
    authMessage: null,
    signingIn: false,
    restoreText: "",
    restoreAttachments: [],
    forceScrollCounter: 0,
    attentionScrollCounter: 0,
  };
}

export class ConnectionViewModel {
  readonly store: StoreApi<ConnectionView> = createStore<ConnectionView>(() => initialView());

  constructor(private readonly chats: { getState(): ChatStore }) {}

  get(): ConnectionView {
    return this.store.getState();
  }

  set(patch: Partial<ConnectionView> | ((v: ConnectionView) => Partial<ConnectionView>)): void {
    this.store.setState(patch);
  }

  setFlag(flag: AgentFlag, agent: string, on: boolean): void {
    const current = this.get()[flag];
    if (!!current[agent] === on) return;
    const next = { ...current };
    if (on) next[agent] = true;
    else delete next[agent];
    this.set({ [flag]: next } as Partial<ConnectionView>);
  }

  hasFlag(flag: AgentFlag, agent: string): boolean {
    return !!this.get()[flag][agent];
  }

  clearFlags(agent: string): void {
    for (const flag of AGENT_FLAGS) this.setFlag(flag, agent, false);
  }

  /** The chat is the one on screen: its agent's active chat, of the active agent. */
  isActiveChat(key: string): boolean {
    const s = this.chats.getState();
    const agent = agentOfChatKey(key);
    return agent === s.activeAgentId && activeChatKeyFor(s, agent) === key;
  }

  forceScroll(key: string): void {
    if (this.isActiveChat(key)) this.set((v) => ({ forceScrollCounter: v.forceScrollCounter + 1 }));
  }

  attentionScroll(key: string): void {
    if (this.isActiveChat(key)) this.set((v) => ({ attentionScrollCounter: v.attentionScrollCounter + 1 }));
  }
}
