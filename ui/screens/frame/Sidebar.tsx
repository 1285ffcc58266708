// The agent sidebar: the user's agents in their own order (drag an avatar to
// reorder), their state at a glance, the groups, and the footer actions. The
// rows, the drag, the menus and the group dialogs are parts of their own.

import { useEffect, useState, type MouseEvent } from "react";
import { errorText } from "../../core/api/base";
import { loadGroups, openGroupRoom, removeGroupMember } from "../../core/groups";
import { orderAgents } from "../../core/agentOrder";
import { useSearchUi } from "../../core/search/state";
import { useChatStore } from "../../core/store";
import { useOrderedAgents } from "../../core/useOrderedAgents";
import type { AgentGroup, AgentRecord } from "../../core/store/types";
import { GearIcon, PlusIcon, SearchIcon } from "../common/icons";
import { clampMenuPosition, Menu } from "../common/Menu";
import { showToast } from "../common/Toast";
import { AgentRow } from "./AgentRow";
import { isAgentVisibleInSidebar, reorderedIds, setAgentHidden, useSidebarNotify } from "./agentList";
import { useGroupRoomOpen } from "../rooms/ActiveRoom";
import { useConnection } from "./connection";
import { DeleteGroupDialog } from "./DeleteGroupDialog";
import { GroupDialog, type GroupDialogMode } from "./GroupDialog";
import { GroupRow } from "./GroupRow";
import { useOrderSaver } from "./orderSaver";
import { sidebarMenuContent, type SidebarMenuState } from "./sidebarMenus";
import { useAgentDrag } from "./useAgentDrag";

function SidebarHead({ wide }: { wide: boolean }) {
  const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);
  return (
    <>
      {isMac && <div className="sidebar-drag-band" data-tamsel-drag-region="true" />}
      <header className="sidebar-head" data-tamsel-drag-region="true">
        <span className="logo-mark" data-tamsel-drag-region="true" aria-hidden="true">
          <svg width="22" height="22" viewBox="0 0 64 64" data-tamsel-drag-region="true">
            <circle cx="32" cy="34" r="24" fill="#fda763" />
            <circle cx="32" cy="30" r="10" fill="#fff6e4" />
            <circle cx="32" cy="30.5" r="4.6" fill="#1f1a20" />
            <path d="M32 4 L36 14 L28 14 Z" fill="#ffd491" />
          </svg>
        </span>
        {wide && (
          <span className="logo-word" data-tamsel-drag-region="true">
            Tamsel
          </span>
        )}
      </header>
    </>
  );
}

export function Sidebar({ wide, onNewAgent }: { wide: boolean; onNewAgent: () => void }) {
  const conn = useConnection();
  const fetched = useChatStore((s) => s.fetchedAgents);
  const activeId = useChatStore((s) => s.activeAgentId);
  const groups = useChatStore((s) => s.groups);
  const activeRoomId = useChatStore((s) => s.activeRoomId);
  // A group's room stands in for the agent's chat; an agents' room is looked at from it.
  const groupRoomOpen = useGroupRoomOpen();
  const notify = useSidebarNotify();
  const ordered = useOrderedAgents();
  const visible = ordered.filter((a) => isAgentVisibleInSidebar(a, activeId, notify));

  const [footerError, setFooterError] = useState<string | null>(null);
  const [menu, setMenu] = useState<SidebarMenuState | null>(null);
  const [dialog, setDialog] = useState<GroupDialogMode | null>(null);
  const [deleting, setDeleting] = useState<AgentGroup | null>(null);
  const saveOrder = useOrderSaver();

  // The full order, hidden agents included, so a drag never drops them from it.
  const drag = useAgentDrag((id, target, after) => {
    const s = useChatStore.getState();
    const next = reorderedIds(orderAgents(s.fetchedAgents, s.agentOrder).map((a) => a.id), id, target, after);
    s.setAgentOrder(next);
    saveOrder(next);
  });

  useEffect(() => {
    void loadGroups();
  }, []);

  const select = (agent: AgentRecord) => {
    if (drag.swallowClick()) return;
    useChatStore.getState().setActiveRoom(null);
    void conn.handleSwitchAgent(agent.slug);
  };

  const openGroup = (group: AgentGroup) => {
    const room = openGroupRoom(group);
    if (!room.ok) showToast(room.message);
  };

  const hide = async (agent: AgentRecord) => {
    setFooterError(null);
    try {
      await setAgentHidden(agent.id, true, (next) => {
        // A group's room stays open; a room looked at from the hidden agent's chat goes with it.
        if (!groupRoomOpen) useChatStore.getState().setActiveRoom(null);
        void conn.handleSwitchAgent(next.slug);
      });
    } catch (err) {
      setFooterError(err instanceof Error && err.message ? errorText(err) : "Could not hide that agent.");
    }
  };

  const removeMember = async (group: AgentGroup, member: string) => {
    try {
      await removeGroupMember(group, member);
    } catch {
      setFooterError("Could not remove that agent.");
    }
  };

  const openMenuAt = (e: MouseEvent, open: (at: { x: number; y: number }) => SidebarMenuState) => {
    e.preventDefault();
    // The context-menu key gives no pointer: the menu opens under the row.
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const byKey = e.clientX === 0 && e.clientY === 0;
    setMenu(open(clampMenuPosition(byKey ? r.left + 12 : e.clientX, byKey ? r.bottom : e.clientY)));
  };

  const content = menu
    ? sidebarMenuContent(menu, {
        agents: fetched,
        configure: (agent) => {
          const s = useChatStore.getState();
          s.setSettingsIntent({ tab: "general", scopeAgentId: agent.id });
          s.setSettingsOpen(true);
        },
        hide: (agent) => void hide(agent),
        editGroup: setDialog,
        removeMember: (group, member) => void removeMember(group, member),
        confirmDelete: setDeleting,
        newAgent: onNewAgent,
        show: setMenu,
      })
    : null;

  return (
    <nav className={`sidebar${wide ? "" : " is-narrow"}`} data-sidebar aria-label="Agents">
      <SidebarHead wide={wide} />

      <div className="sidebar-scroll">
        <div className="sidebar-section">
          {wide && <div className="section-title">Tamsels</div>}
          <div className="agent-list" data-agent-list>
            {visible.map((agent) => (
              <AgentRow
                key={agent.id}
                agent={agent}
                notify={notify}
                wide={wide}
                lit={agent.id === activeId && !groupRoomOpen}
                backToChat={agent.id === activeId && activeRoomId !== null && !groupRoomOpen}
                dragState={drag.drag}
                onPointerDown={drag.onPointerDown}
                onSelect={select}
                onMenu={(e, a) => openMenuAt(e, (at) => ({ kind: "agent", agent: a, ...at }))}
                rowRef={drag.rowRef(agent.id)}
              />
            ))}
          </div>
        </div>
        {groups.length > 0 && (
          <div className="sidebar-section">
            {wide && <div className="section-title">Groups</div>}
            {groups.map((g) => (
              <GroupRow
                key={g.id}
                group={g}
                agents={fetched}
                lit={activeRoomId !== null && g.room_id === activeRoomId}
                onOpen={openGroup}
                onMenu={(e, group) => openMenuAt(e, (at) => ({ kind: "group", group, view: "main", ...at }))}
                wide={wide}
              />
            ))}
          </div>
        )}
      </div>

      <footer className="sidebar-foot">
        <button
          type="button"
          className="foot-btn"
          title="Search all conversations (Ctrl+K)"
          aria-label={wide ? undefined : "Search all conversations"}
          aria-keyshortcuts="Control+K"
          onClick={() => useSearchUi.getState().openPalette()}
          data-open-search
        >
          <SearchIcon size={16} />
          {wide && <span>Search</span>}
        </button>
        {footerError && (
          <p className="sidebar-error" role="alert">
            {footerError}
          </p>
        )}
        <button
          type="button"
          className="foot-btn"
          title="New agent or group"
          aria-haspopup="menu"
          onClick={(e) => {
            const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
            setMenu({ kind: "new", x: r.left, y: r.top - 6 });
          }}
        >
          <PlusIcon size={16} />
          {wide && <span>New agent or group</span>}
        </button>
        <button type="button" className="foot-btn" title="Settings" onClick={() => useChatStore.getState().setSettingsOpen(true)}>
          <GearIcon size={16} />
          {wide && <span>Settings</span>}
        </button>
      </footer>

      {menu && content && (
        <Menu
          x={menu.x}
          y={menu.y}
          items={content.items}
          heading={content.heading}
          label={content.label}
          anchor={menu.kind === "new" ? "above" : "point"}
          onClose={() => setMenu(null)}
        />
      )}
      {dialog && <GroupDialog mode={dialog} agents={fetched} onClose={() => setDialog(null)} />}
      {deleting && <DeleteGroupDialog group={deleting} onClose={() => setDeleting(null)} />}
    </nav>
  );
}
