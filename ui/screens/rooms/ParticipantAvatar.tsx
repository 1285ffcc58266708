// A room participant's face: an agent's avatar, or a person's initials in a circle.

import { roomAddressSlug } from "../../core/api/base";
import { personName } from "../../core/rooms/records";
import type { AgentRecord } from "../../core/store/types";
import AgentAvatar from "../avatar/Avatar";
import { initialsFontSize, personInitials } from "./roomTexts";

export function PersonAvatar({ name, size }: { name: string; size: number }) {
  return (
    <span
      className="person-avatar"
      style={{ width: size, height: size, fontSize: initialsFontSize(size) }}
      title={name}
      aria-hidden="true"
      data-person-avatar
    >
      {personInitials(name, size)}
    </span>
  );
}

export function ParticipantAvatar({ address, agents, size }: { address: string; agents: readonly AgentRecord[]; size: number }) {
  const slug = roomAddressSlug(address);
  if (slug === null) return <PersonAvatar name={personName(address)} size={size} />;
  const agent = agents.find((a) => a.slug === slug);
  return <AgentAvatar agent={agent ?? { slug }} size={size} />;
}
