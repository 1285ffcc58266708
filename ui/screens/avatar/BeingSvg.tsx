// Draws one being (or the grey placeholder of an agent not yet loaded).

import { useEffect, useRef, type CSSProperties } from "react";
import { BODY_TRANSFORM, CHARACTERS, TRAITS } from "./art";
import { PLACEHOLDER_FILL, type Being } from "./beings";
import { blinkClock } from "./blinkClock";
import "./avatar.css";

export type BeingVariant = "mini" | "full";

export interface BeingSvgProps {
  being: Being | "placeholder";
  size: number;
  variant: BeingVariant;
  blink?: boolean;
  /** Seconds; negative values start the cycle part-way through. */
  blinkOffset?: number;
}

/** The rim never drops below 1.25 screen pixels, however small the drawing. */
export function rimStrokeWidth(rimWidth: number, size: number, variant: BeingVariant): number {
  const floor = (1.25 * 64) / Math.max(size, 1);
  return Math.max(rimWidth, variant === "full" ? floor / 0.8 : floor);
}

export function BeingSvg({ being, size, variant, blink = false, blinkOffset = 0 }: BeingSvgProps) {
  const style = blink ? ({ "--bd": `${blinkOffset}s` } as CSSProperties) : undefined;
  const svg = useRef<SVGSVGElement>(null);
  const blinking = blink && being !== "placeholder";
  useEffect(() => {
    const el = svg.current;
    if (!blinking || !el) return;
    return blinkClock().add(el, blinkOffset);
  }, [blinking, blinkOffset]);
  const common = {
    ref: svg,
    width: size,
    height: size,
    viewBox: "0 0 64 64",
    overflow: "visible",
    "aria-hidden": true,
    focusable: false,
    className: blink ? "being-blink" : undefined,
    style,
  } as const;

  if (being === "placeholder") {
    const disc = <circle cx={32} cy={32} r={30} fill={PLACEHOLDER_FILL} />;
    return <svg {...common}>{variant === "full" ? <g transform={BODY_TRANSFORM}>{disc}</g> : disc}</svg>;
  }

  const art = CHARACTERS[being.classKey];
  const rimWidth = art.rim ? rimStrokeWidth(art.rim.width, size, variant) : 0;
  const body = (
    <circle
      cx={32}
      cy={32}
      r={art.rim ? 30 - rimWidth / 2 : 30}
      fill={art.body}
      stroke={art.rim?.color}
      strokeWidth={art.rim ? rimWidth : undefined}
      data-being-body=""
    />
  );

  if (variant === "mini") {
    return (
      <svg {...common}>
        {body}
        {art.miniFace}
        {art.miniEye}
      </svg>
    );
  }

  const trait = being.trait ? TRAITS[being.trait] : undefined;
  return (
    <svg {...common}>
      {trait?.back}
      <g transform={BODY_TRANSFORM}>
        {body}
        {art.face}
        {trait?.face}
        {art.eye}
      </g>
      {trait?.front}
    </svg>
  );
}
