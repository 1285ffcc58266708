// The sidebar's pop-up menus: an agent's (right-click), a group's (with its
// second view for removing a member), and "New agent or group" in the footer.

import { memberName } from "../../core/groups";
import type { AgentGroup, AgentRecord } from "../../core/store/types";
import type { MenuItem } from "../common/Menu";
import { canHideAgent, LAST_VISIBLE_REASON } from "./agentList";
import type { GroupDialogMode } from "./GroupDialog";

export type SidebarMenuState =
  | { kind: "agent"; agent: AgentRecord; x: number; y: number }
  | { kind: "group"; group: AgentGroup; x: number; y: number; view: "main" | "remove" }
  | { kind: "new"; x: number; y: number };

export interface SidebarMenuActions {
  /** Every agent the daemon lists, hidden ones included. */
  agents: readonly AgentRecord[];
  configure: (agent: AgentRecord) => void;
  hide: (agent: AgentRecord) => void;
  editGroup: (mode: GroupDialogMode) => void;
  removeMember: (group: AgentGroup, member: string) => void;
  confirmDelete: (group: AgentGroup) => void;
  newAgent: () => void;
  /** Shows another view of the open menu. */
  show: (menu: SidebarMenuState) => void;
}

export interface SidebarMenuContent {
  items: MenuItem[];
  heading?: string;
  label: string;
}

export function sidebarMenuContent(menu: SidebarMenuState, act: SidebarMenuActions): SidebarMenuContent {
  switch (menu.kind) {
    case "agent": {
      const agent = menu.agent;
      const items: MenuItem[] = [{ label: "Configure agent", onSelect: () => act.configure(agent) }];
      if (!agent.hidden) {
        const allowed = canHideAgent(agent.id, act.agents);
        items.push({
          label: "Hide from sidebar",
          disabled: !allowed,
          title: allowed ? undefined : LAST_VISIBLE_REASON,
          onSelect: () => act.hide(agent),
        });
      }
      return { items, label: `${agent.name} actions` };
    }
    case "group": {
      const group = menu.group;
      if (menu.view === "remove") {
        return {
          heading: `Remove from ${group.name}`,
          label: `Remove from ${group.name}`,
          items: group.members.map((m) => ({ label: memberName(m, act.agents), onSelect: () => act.removeMember(group, m) })),
        };
      }
      return {
        label: `${group.name} actions`,
        items: [
          { label: "Add agents", onSelect: () => act.editGroup({ kind: "add", group }) },
          {
            label: "Remove agent",
            disabled: group.members.length === 0,
            keepOpen: true,
            onSelect: () => act.show({ ...menu, view: "remove" }),
          },
          { label: "Rename", onSelect: () => act.editGroup({ kind: "rename", group }) },
          { label: "Delete", danger: true, onSelect: () => act.confirmDelete(group) },
        ],
      };
    }
    case "new":
      return {
        label: "New agent or group",
        items: [
          { label: "New agent", onSelect: act.newAgent },
          { label: "New group", onSelect: () => act.editGroup({ kind: "create" }) },
        ],
      };
  }
}
