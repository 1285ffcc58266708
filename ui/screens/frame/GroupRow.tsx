// One group in the sidebar: up to four member avatars, its name and size.

import type { MouseEvent } from "react";
import { groupAgents } from "../../core/groups";
import type { AgentGroup, AgentRecord } from "../../core/store/types";
import AgentAvatar from "../avatar/Avatar";
import { ChatIcon } from "../common/icons";

export function GroupRow({
  group,
  agents,
  onOpen,
  onMenu,
  wide,
  lit = false,
}: {
  group: AgentGroup;
  agents: AgentRecord[];
  onOpen: (g: AgentGroup) => void;
  onMenu: (e: MouseEvent, g: AgentGroup) => void;
  wide: boolean;
  /** Its room is the one open. */
  lit?: boolean;
}) {
  const members = groupAgents(group, agents);
  const count = group.members.length;
  const tip = members.length > 0 ? members.map((m) => m.name).join(", ") : `${group.name}: no agents yet`;
  return (
    <div className={`agent-row group-row${lit ? " is-lit" : ""}`} data-group-row={group.id} data-lit={lit ? "true" : "false"} onContextMenu={(e) => onMenu(e, group)}>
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
