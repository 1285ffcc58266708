// The agent sidebar: the user's agents in their own order (drag an avatar to
// reorder), their state at a glance, the groups, and the footer actions.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { api, errorText } from "../../core/api";
import { useChatStore } from "../../core/store";
import type { AgentGroup, AgentNotify, AgentRecord } from "../../core/store/types";
import { stableHash } from "../avatar/beings";
import AgentAvatar from "../common/AgentAvatar";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { ChatIcon, GearIcon, PlusIcon } from "../common/icons";
import { clampMenuPosition, Menu, type MenuItem } from "../common/Menu";
import { AGENT_STATUS_LABELS, AgentStatus, WorkingFlame } from "../common/status";
import { showToast } from "../common/Toast";
import {
  canHideAgent,
  isAgentVisibleInSidebar,
  isUnread,
  LAST_VISIBLE_REASON,
  orderAgents,
  pulseDelaySeconds,
  reorderedIds,
  setAgentHidden,
  sidebarState,
  useSidebarNotify,
} from "./agentList";
import { useConnection } from "./connection";
import { GroupDialog, type GroupDialogMode } from "./GroupDialog";

const DRAG_THRESHOLD = 5;
const PERSIST_DELAY_MS = 350;

interface DragState {
  id: string;
  pointerId: number;
  startX: number;
  startY: number;
  dragging: boolean;
  target: string | null;
  after: boolean;
}

type MenuState =
  | { kind: "agent"; agent: AgentRecord; x: number; y: number }
  | { kind: "group"; group: AgentGroup; x: number; y: number; view: "main" | "remove" }
  | { kind: "new"; x: number; y: number };

/**
 * Saves the sidebar order to the daemon a moment after the last change; an
 * order equal to the one last sent is not sent again. A failure is only logged.
 */
export function createOrderSaver(send: (order: string[]) => Promise<unknown>, delayMs = PERSIST_DELAY_MS) {
  let pending: string[] | null = null;
  let lastSent: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const order = pending;
    pending = null;
    if (!order) return;
    const key = JSON.stringify(order);
    if (key === lastSent) return;
    lastSent = key;
    send(order).catch((err: unknown) => console.warn("[Sidebar] saving the agent order failed:", err));
  };
  const schedule = (order: string[]) => {
    pending = order;
    if (timer) clearTimeout(timer);
    timer = setTimeout(flush, delayMs);
  };
  return { schedule, flush };
}

function useOrderPersistence() {
  const saver = useRef<ReturnType<typeof createOrderSaver> | null>(null);
  saver.current ??= createOrderSaver((order) => api.reorderAgents(order));
  // A pending order is sent when the sidebar goes away.
  useEffect(() => () => saver.current?.flush(), []);
  return saver.current.schedule;
}

function AgentRow({
  agent,
  notify,
  wide,
  lit,
  dragState,
  onPointerDown,
  onSelect,
  onMenu,
  rowRef,
}: {
  agent: AgentRecord;
  notify: Record<string, AgentNotify>;
  wide: boolean;
  lit: boolean;
  dragState: DragState | null;
  onPointerDown: (e: React.PointerEvent, id: string) => void;
  onSelect: (agent: AgentRecord) => void;
  onMenu: (e: React.MouseEvent, agent: AgentRecord) => void;
  rowRef: (el: HTMLDivElement | null) => void;
}) {
  const seen = useChatStore((s) => s.agentSeenCompletion);
  const limits = useChatStore((s) => s.agentPendingLimitFallbacks);
  const state = sidebarState(agent.id, notify, limits);
  const unread = isUnread(agent.id, notify, seen);
  const pending = notify[agent.id]?.hasPendingPermission === true;
  const busy = notify[agent.id]?.busy === true;
  const accessible = `${agent.name}: ${AGENT_STATUS_LABELS[state]}${unread ? ", new messages" : ""}`;
  const dot = !lit && (pending || unread) ? (pending ? "Permission request pending" : "Unread messages") : null;
  const tip = dot ? `${agent.name} ${pending ? "(needs approval)" : "(new)"}` : agent.name;
  const dragging = dragState?.dragging && dragState.id === agent.id;
  const dropEdge = dragState?.dragging && dragState.target === agent.id && dragState.id !== agent.id ? (dragState.after ? "after" : "before") : null;
  const pulse = { animationDelay: `${pulseDelaySeconds(stableHash(agent.slug))}s` } as CSSProperties;

  return (
    <div
      ref={rowRef}
      className={`agent-row${lit ? " is-lit" : ""}${dragging ? " is-dragging" : ""}${wide ? "" : " is-narrow"}`}
      data-agent-row={agent.id}
      data-state={state}
      data-lit={lit ? "true" : "false"}
      data-unread={unread ? "true" : undefined}
      data-drop={dropEdge ?? undefined}
      onContextMenu={(e) => onMenu(e, agent)}
    >
      {dropEdge && <span className={`drop-line drop-${dropEdge}`} aria-hidden="true" />}
      <button
        type="button"
        className="agent-row-btn"
        aria-label={accessible}
        aria-current={lit ? "true" : undefined}
        title={tip}
        onClick={() => onSelect(agent)}
      >
        <span
          className={`agent-row-avatar${busy ? " is-busy" : ""}`}
          onPointerDown={(e) => onPointerDown(e, agent.id)}
          style={busy ? pulse : undefined}
        >
          {busy && <span className="busy-ring" style={pulse} aria-hidden="true" />}
          <AgentAvatar agent={agent} size={wide ? 32 : 30} />
        </span>
        {wide ? (
          <span className="agent-row-text">
            <span className="agent-row-name">{agent.name}</span>
            <span className="agent-row-state">{state === "working" ? <WorkingFlame /> : <AgentStatus status={state} />}</span>
          </span>
        ) : (
          <span className="agent-row-name agent-row-name-narrow">{agent.name}</span>
        )}
      </button>
      {dot && <span className="row-dot" data-dot={pending ? "permission" : "unread"} role="img" aria-label={dot} title={dot} />}
    </div>
  );
}

function GroupRow({ group, agents, onOpen, onMenu, wide }: { group: AgentGroup; agents: AgentRecord[]; onOpen: (g: AgentGroup) => void; onMenu: (e: React.MouseEvent, g: AgentGroup) => void; wide: boolean }) {
  const members = group.members
    .map((m) => (m.startsWith("agent:") ? agents.find((a) => a.slug === m.slice(6)) : undefined))
    .filter((a): a is AgentRecord => !!a);
  const count = group.members.length;
  const tip = members.length > 0 ? members.map((m) => m.name).join(", ") : `${group.name}: no agents yet`;
  return (
    <div className="agent-row group-row" data-group-row={group.id} onContextMenu={(e) => onMenu(e, group)}>
      <button type="button" className="agent-row-btn" title={tip} onClick={() => onOpen(group)}>
        <span className={`group-avatars n${Math.min(members.length, 4)}`}>
          {members.length === 0 ? (
            <ChatIcon size={18} />
          ) : members.length === 1 ? (
            <AgentAvatar agent={members[0]} size={28} />
          ) : (
            members.slice(0, 4).map((m) => <AgentAvatar key={m.id} agent={m} size={16} />)
          )}
        </span>
        {wide && (
          <span className="agent-row-text">
            <span className="agent-row-name">{group.name}</span>
            <span className="agent-row-sub">{`${count} ${count === 1 ? "agent" : "agents"}`}</span>
          </span>
        )}
      </button>
    </div>
  );
}

export function Sidebar({ wide, onNewAgent }: { wide: boolean; onNewAgent: () => void }) {
  const conn = useConnection();
  const fetched = useChatStore((s) => s.fetchedAgents);
  const order = useChatStore((s) => s.agentOrder);
  const overrides = useChatStore((s) => s.agentOverrides);
  const activeId = useChatStore((s) => s.activeAgentId);
  const notify = useSidebarNotify();
  const groups = useChatStore((s) => s.groups);
  const setAgentOrder = useChatStore((s) => s.setAgentOrder);
  const setGroups = useChatStore((s) => s.setGroups);

  const [footerError, setFooterError] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [dialog, setDialog] = useState<GroupDialogMode | null>(null);
  const [deleting, setDeleting] = useState<{ group: AgentGroup; busy: boolean; error: string | null } | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const suppressClick = useRef(false);
  const rows = useRef(new Map<string, HTMLDivElement>());
  const persistOrder = useOrderPersistence();
  const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

  const ordered = useMemo(
    () =>
      orderAgents(fetched, order).map((a) => {
        const o = overrides[a.id];
        return o?.name || o?.emoji ? { ...a, name: o.name || a.name, emoji: o.emoji ?? a.emoji } : a;
      }),
    [fetched, order, overrides],
  );
  const visible = ordered.filter((a) => isAgentVisibleInSidebar(a, activeId, notify));

  const loadGroups = useCallback(() => {
    api.listGroups().then(
      (list) =>
        setGroups(
          list
            .filter((g) => typeof g?.id === "string" && typeof g.name === "string")
            .map((g): AgentGroup => ({ ...g, members: Array.isArray(g.members) ? g.members.filter((m) => typeof m === "string") : [] })),
        ),
      (err: unknown) => console.warn("[Sidebar] loading groups failed:", err),
    );
  }, [setGroups]);

  useEffect(() => {
    loadGroups();
  }, [loadGroups]);

  const select = (agent: AgentRecord) => {
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    void conn.handleSwitchAgent(agent.slug);
  };

  // Reordering by drag.
  const updateDrag = (next: DragState | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  const onPointerDown = (e: React.PointerEvent, id: string) => {
    if (e.button !== 0) return;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    updateDrag({ id, pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, dragging: false, target: null, after: false });
  };

  useEffect(() => {
    if (!drag) return;
    const onMove = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d || e.pointerId !== d.pointerId) return;
      const moved = Math.hypot(e.clientX - d.startX, e.clientY - d.startY);
      if (!d.dragging && moved < DRAG_THRESHOLD) return;
      let target: string | null = null;
      let after = false;
      let best = Infinity;
      for (const [id, el] of rows.current) {
        const r = el.getBoundingClientRect();
        const centre = r.top + r.height / 2;
        const inside = e.clientY >= r.top && e.clientY <= r.bottom;
        const distance = inside ? -1 : Math.abs(e.clientY - centre);
        if (distance < best) {
          best = distance;
          target = id;
          after = e.clientY > centre;
        }
      }
      updateDrag({ ...d, dragging: true, target, after });
    };
    const onUp = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d || e.pointerId !== d.pointerId) return;
      updateDrag(null);
      if (!d.dragging) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      if (d.target === d.id) return;
      const full = orderAgents(useChatStore.getState().fetchedAgents, useChatStore.getState().agentOrder).map((a) => a.id);
      const next = reorderedIds(full, d.id, d.target, d.after);
      setAgentOrder(next);
      persistOrder(next);
    };
    const onCancel = () => updateDrag(null);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
    };
  }, [drag !== null, setAgentOrder, persistOrder]);

  // Menus.
  const openAgentMenu = (e: React.MouseEvent, agent: AgentRecord) => {
    e.preventDefault();
    const p = clampMenuPosition(e.clientX, e.clientY);
    setMenu({ kind: "agent", agent, ...p });
  };
  const openGroupMenu = (e: React.MouseEvent, group: AgentGroup) => {
    e.preventDefault();
    const p = clampMenuPosition(e.clientX, e.clientY);
    setMenu({ kind: "group", group, view: "main", ...p });
  };

  const hide = async (agent: AgentRecord) => {
    setFooterError(null);
    try {
      await setAgentHidden(agent.id, true, (next) => void conn.handleSwitchAgent(next.slug));
    } catch (err) {
      setFooterError(err instanceof Error && err.message ? errorText(err) : "Could not hide that agent.");
    }
  };

  const removeMember = async (group: AgentGroup, member: string) => {
    try {
      await api.updateGroup(group.id, { members: group.members.filter((m) => m !== member) });
      loadGroups();
    } catch {
      setFooterError("Could not remove that agent.");
    }
  };

  const openGroup = (group: AgentGroup) => {
    if (!group.room_id) {
      showToast(`${group.name} has no room — try restarting Quor.`);
      return;
    }
    console.info("[Sidebar] group rooms open in the room view:", group.room_id);
  };

  const menuItems = (): { items: MenuItem[]; heading?: string; label: string } => {
    if (!menu) return { items: [], label: "" };
    if (menu.kind === "agent") {
      const agent = menu.agent;
      const items: MenuItem[] = [
        {
          label: "Configure agent",
          onSelect: () => {
            const s = useChatStore.getState();
            s.setSettingsIntent({ tab: "general", scopeAgentId: agent.id });
            s.setSettingsOpen(true);
          },
        },
      ];
      if (!agent.hidden) {
        const allowed = canHideAgent(agent.id, fetched);
        items.push({
          label: "Hide from sidebar",
          disabled: !allowed,
          title: allowed ? undefined : LAST_VISIBLE_REASON,
          onSelect: () => void hide(agent),
        });
      }
      return { items, label: `${agent.name} actions` };
    }
    if (menu.kind === "group") {
      const group = menu.group;
      if (menu.view === "remove") {
        return {
          heading: `Remove from ${group.name}`,
          label: `Remove from ${group.name}`,
          items: group.members.map((m) => {
            const slug = m.startsWith("agent:") ? m.slice(6) : m;
            const a = fetched.find((x) => x.slug === slug);
            return { label: a?.name ?? slug, onSelect: () => void removeMember(group, m) };
          }),
        };
      }
      return {
        label: `${group.name} actions`,
        items: [
          { label: "Add agents", onSelect: () => setDialog({ kind: "add", group }) },
          {
            label: "Remove agent",
            disabled: group.members.length === 0,
            keepOpen: true,
            onSelect: () => setMenu({ ...menu, view: "remove" }),
          },
          { label: "Rename", onSelect: () => setDialog({ kind: "rename", group }) },
          { label: "Delete", danger: true, onSelect: () => setDeleting({ group, busy: false, error: null }) },
        ],
      };
    }
    return {
      label: "New agent or group",
      items: [
        { label: "New agent", onSelect: onNewAgent },
        { label: "New group", onSelect: () => setDialog({ kind: "create" }) },
      ],
    };
  };

  const deleteGroup = async () => {
    if (!deleting) return;
    setDeleting({ ...deleting, busy: true, error: null });
    try {
      await api.deleteGroup(deleting.group.id);
      setDeleting(null);
      loadGroups();
    } catch {
      setDeleting({ ...deleting, busy: false, error: "Could not delete that group." });
    }
  };

  const m = menuItems();

  return (
    <nav className={`sidebar${wide ? "" : " is-narrow"}`} data-sidebar aria-label="Agents">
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
                lit={agent.id === activeId}
                dragState={drag}
                onPointerDown={onPointerDown}
                onSelect={select}
                onMenu={openAgentMenu}
                rowRef={(el) => {
                  if (el) rows.current.set(agent.id, el);
                  else rows.current.delete(agent.id);
                }}
              />
            ))}
          </div>
        </div>
        {groups.length > 0 && (
          <div className="sidebar-section">
            {wide && <div className="section-title">Groups</div>}
            {groups.map((g) => (
              <GroupRow key={g.id} group={g} agents={fetched} onOpen={openGroup} onMenu={openGroupMenu} wide={wide} />
            ))}
          </div>
        )}
      </div>

      <footer className="sidebar-foot">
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

      {menu && <Menu x={menu.x} y={menu.y} items={m.items} heading={m.heading} label={m.label} anchor={menu.kind === "new" ? "above" : "point"} onClose={() => setMenu(null)} />}
      {dialog && <GroupDialog mode={dialog} agents={fetched} onClose={() => setDialog(null)} onSaved={loadGroups} />}
      {deleting && (
        <ConfirmDialog
          title={`Delete ${deleting.group.name}?`}
          body="This closes the group's room and everything said in it stops being a place you can go back to. The agents themselves are untouched — they keep their own chats and their own memory. There is no undo."
          confirmLabel="Delete group"
          danger
          busy={deleting.busy}
          error={deleting.error}
          onConfirm={() => void deleteGroup()}
          onCancel={() => setDeleting(null)}
        />
      )}
    </nav>
  );
}
