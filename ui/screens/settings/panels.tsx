// Which panel each settings tab shows. A tab without an entry shows its title,
// its description and "Coming in a later version."; a later panel is one
// entry here.

import { useContext, type ComponentType } from "react";
import { useChatStore } from "../../core/store";
import { ProvidersTab } from "../../system/ProvidersTab";
import { ConnectionContext } from "../frame/connection";
import { GeneralTab } from "./GeneralTab";
import { ModelTab } from "./model/ModelTab";
import { PermissionsTab } from "./PermissionsTab";
import { PersonalityTab } from "./PersonalityTab";
import { PromptSectionsTab } from "./PromptSectionsTab";
import { ApiKeysTab } from "./apikeys/ApiKeysTab";
import { AppsTab } from "./apps/AppsTab";
import { ChannelsTab } from "./channels/ChannelsTab";
import { RemoteContactsTab } from "./contacts/RemoteContactsTab";
import { OperatorBotTab } from "./operator/OperatorBotTab";
import { RoutinesTab } from "./routines/RoutinesTab";
import { SkillsTab } from "./skills/SkillsTab";
import { ToolsTab } from "./tools/ToolsTab";
import { SystemTab } from "./SystemTab";
import "./shared/shared.css";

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

/** The providers tab reads the sign-in state from the chat-session controller when the frame has one. */
function ProvidersPanel() {
  const conn = useContext(ConnectionContext);
  return (
    <ProvidersTab
      connected={conn?.connected ?? false}
      authSignedOut={conn?.authSignedOut ?? false}
      authMessage={conn?.authMessage ?? null}
      signingIn={conn?.signingIn ?? false}
      onClaudeLogin={() => void conn?.handleClaudeLogin()}
    />
  );
}

const PANELS: Readonly<Record<string, ComponentType<PanelProps>>> = {
  providers: ProvidersPanel,
  system: SystemTab,
  general: GeneralPanel,
  personality: PersonalityTab,
  model: ModelTab,
  permissions: PermissionsTab,
  prompt: PromptSectionsTab,
  skills: SkillsTab,
  routines: RoutinesTab,
  channels: ChannelsTab,
  tools: ToolsTab,
  apps: AppsTab,
  keys: ApiKeysTab,
  "operator-bot": OperatorBotTab,
  "remote-contacts": RemoteContactsTab,
};

export function panelFor(tab: string): ComponentType<PanelProps> | null {
  return PANELS[tab] ?? null;
}
