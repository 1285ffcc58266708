// The agent's creature wherever these screens show an agent.
export { default } from "../avatar/Avatar";
export type { AvatarAgent } from "../avatar/Avatar";
