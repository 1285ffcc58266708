// The avatar used wherever an agent appears: its being, drawn small or full.

import type { CSSProperties } from "react";
import { BeingSvg, type BeingVariant } from "./BeingSvg";
import { beingTag, blinkOffsetFor, resolveBeing, type Being } from "./beings";
import { useReducedMotion } from "./useReducedMotion";

export interface AvatarAgent {
  slug: string;
  emoji?: string | null;
  configLoaded?: boolean;
}

export interface AgentAvatarProps {
  agent?: AvatarAgent | null;
  /** Pixels. */
  size: number;
  /** When given, the avatar is an image with this name for assistive technology. */
  label?: string;
  className?: string;
  /** Shift up so that the body, not the crest space above it, sits on the line. */
  centerOnBody?: boolean;
}

export function avatarBeing(agent: AvatarAgent | null | undefined): Being | "placeholder" {
  if (!agent || agent.configLoaded === false) return "placeholder";
  return resolveBeing(agent.emoji, agent.slug);
}

export default function AgentAvatar({ agent, size, label, className, centerOnBody = false }: AgentAvatarProps) {
  const reducedMotion = useReducedMotion();
  const being = avatarBeing(agent);
  const variant: BeingVariant = size < 20 ? "mini" : "full";
  const blink = being !== "placeholder" && size >= 40 && !reducedMotion;
  const shifted = centerOnBody && variant === "full";
  const style: CSSProperties = { width: size, height: size };
  if (shifted) style.transform = `translateY(${-(size * 6) / 64}px)`;
  const a11y = label ? { role: "img", "aria-label": label } : { "aria-hidden": true };

  return (
    <span
      className={className}
      style={style}
      data-agent-avatar=""
      data-being={beingTag(being)}
      data-variant={variant}
      data-blink={blink ? "true" : "false"}
      data-body-centered={shifted ? "" : undefined}
      {...a11y}
    >
      <BeingSvg being={being} size={size} variant={variant} blink={blink} blinkOffset={blinkOffsetFor(agent?.slug)} />
    </span>
  );
}
