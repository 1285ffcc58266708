// Which panel each settings tab shows. A tab without an entry shows its title,
// its description and "Coming in a later version."; a later panel is one
// entry here.

import type { ComponentType } from "react";
import { useChatStore } from "../../core/store";
import { GeneralTab } from "./GeneralTab";
import { ModelTab } from "./model/ModelTab";
import { PermissionsTab } from "./PermissionsTab";
import { PersonalityTab } from "./PersonalityTab";
import { PromptSectionsTab } from "./PromptSectionsTab";
import { SystemTab } from "./SystemTab";

export interface PanelProps {
  /** The agent in scope ("" on the application tabs). */
  agentId: string;
  agentName: string;
  /** Moves the window to another agent, or to none. */
  onScopeChange: (agentId: string | null) => void;
}

function GeneralPanel({ agentId, onScopeChange }: PanelProps) {
  return <GeneralTab agentId={agentId} onScopeChange={onScopeChange} switchAgent={(slug) => useChatStore.getState().setActiveAgent(slug)} />;
}

const PANELS: Readonly<Record<string, ComponentType<PanelProps>>> = {
  system: SystemTab,
  general: GeneralPanel,
  personality: PersonalityTab,
  model: ModelTab,
  permissions: PermissionsTab,
  prompt: PromptSectionsTab,
};

export function panelFor(tab: string): ComponentType<PanelProps> | null {
  return PANELS[tab] ?? null;
}
