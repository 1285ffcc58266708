// The box under a chat. An agent's chat and a group's room share one box
// (ComposerBoxView over useComposerBox) and differ in how they send:
// useAgentSend (drafts, files, steering) or useGroupSend (text to the room).

import { AgentComposer, type AgentComposerProps } from "./AgentComposer";
import { GroupComposer, type ComposerGroup } from "./GroupComposer";

export type { ComposerGroup };

export interface ComposerProps extends AgentComposerProps {
  /** In a group's room: the group, whose send posts to the room. */
  group?: ComposerGroup | null;
}

export function Composer({ group, ...agent }: ComposerProps) {
  if (group) return <GroupComposer group={group} onStop={agent.onStop} generating={agent.generating} />;
  return <AgentComposer {...agent} />;
}

/** The message box of the agent chat on screen, when one is shown. */
export function agentComposerBox(): HTMLTextAreaElement | null {
  return document.querySelector<HTMLTextAreaElement>('[data-composer="agent"] [data-composer-input]');
}

/** The message box of a group's room on screen, when one is shown (an agents' room has none). */
export function groupComposerBox(): HTMLTextAreaElement | null {
  return document.querySelector<HTMLTextAreaElement>('[data-composer="group"] [data-composer-input]');
}
