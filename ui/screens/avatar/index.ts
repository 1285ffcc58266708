// Agents' avatars ("beings"), the forge and its sounds.

export { default } from "./Avatar";
export type { AgentAvatarProps, AvatarAgent } from "./Avatar";
export { avatarBeing } from "./Avatar";
export { BODY_TRANSFORM, CHARACTERS, TRAITS } from "./art";
export * from "./beings";
export { BeingSvg, type BeingSvgProps, type BeingVariant } from "./BeingSvg";
export { default as Forge, type ForgePhase, type ForgeProps } from "./Forge";
export { default as BeingsPage } from "./BeingsPage";
export { boop, chime, clink, isMuted, primeForgeSound, setMuted, MUTE_KEY } from "./sounds";
export { useReducedMotion } from "./useReducedMotion";
