// The drawings of the beings: one body per class with its face and eye, and
// the traits that give a palette emoji its crest. All in a 64×64 box.

import type { ReactNode } from "react";
import { AMBER, CLASS_NAMES, CREAM, INK, ORANGE, STONE, TRAIT_NAMES, type ClassKey, type TraitKey } from "./beings";

/** In the full drawing the body is shrunk and moved down, leaving room for crests above it. */
export const BODY_TRANSFORM = "translate(32 38) scale(.8) translate(-32 -32)";

export interface CharacterArt {
  name: string;
  body: string;
  rim?: { color: string; width: number };
  face: ReactNode;
  eye: ReactNode;
  miniFace: ReactNode;
  miniEye: ReactNode;
}

function eyeGroup(children: ReactNode): ReactNode {
  return <g className="being-eye">{children}</g>;
}

const opsEye = eyeGroup(
  <>
    <circle cx={32} cy={27} r={11} fill={CREAM} />
    <circle cx={32} cy={27.5} r={5} fill={INK} />
    <circle cx={34} cy={25.5} r={1.7} fill={CREAM} />
  </>,
);

const opsFace = (
  <path d="M26.5 45.2 Q32 49.2 37.5 45.2" fill="none" stroke={INK} strokeWidth={3.4} strokeLinecap="round" />
);

const scoutEye = eyeGroup(
  <>
    <path d="M32 12 Q35 28 51 31 Q35 34 32 50 Q29 34 13 31 Q29 28 32 12 Z" fill={CREAM} />
    <circle cx={32} cy={31} r={5.2} fill={INK} />
    <circle cx={34} cy={29.3} r={1.6} fill={CREAM} />
  </>,
);

const supportFace = (
  <path d="M34 9.5 C39 17 47 27 47 39 A15 15 0 0 1 17 39 C17 28 26 19 34 9.5 Z" fill={INK} />
);

const supportEye = eyeGroup(
  <>
    <circle cx={26.5} cy={37.5} r={3.2} fill={AMBER} />
    <circle cx={37.5} cy={37.5} r={3.2} fill={AMBER} />
  </>,
);

const SPINDLE = "M32 9 L35.8 32 L32 55 L28.2 32 Z";
const coordFace = (
  <g fill={ORANGE}>
    <path d={SPINDLE} />
    <path d={SPINDLE} transform="rotate(60 32 32)" />
    <path d={SPINDLE} transform="rotate(-60 32 32)" />
  </g>
);

const coordEye = eyeGroup(
  <>
    <circle cx={32} cy={32} r={10} fill={CREAM} />
    <circle cx={32} cy={32.5} r={4.6} fill={INK} />
    <circle cx={34} cy={30.5} r={1.6} fill={CREAM} />
  </>,
);

export const CHARACTERS: Record<ClassKey, CharacterArt> = {
  ops: { name: CLASS_NAMES.ops, body: ORANGE, face: opsFace, eye: opsEye, miniFace: null, miniEye: opsEye },
  scout: { name: CLASS_NAMES.scout, body: "#5b8cff", face: null, eye: scoutEye, miniFace: null, miniEye: scoutEye },
  support: {
    name: CLASS_NAMES.support,
    body: AMBER,
    face: supportFace,
    eye: supportEye,
    miniFace: supportFace,
    miniEye: supportEye,
  },
  coord: {
    name: CLASS_NAMES.coord,
    body: "#27282f",
    rim: { color: "#9a8f82", width: 1.6 },
    face: coordFace,
    eye: coordEye,
    miniFace: coordFace,
    miniEye: coordEye,
  },
};

export interface TraitArt {
  name: string;
  back?: ReactNode;
  face?: ReactNode;
  front?: ReactNode;
}

function sparkle(cx: number, cy: number, r: number, fill: string): ReactNode {
  const k = r * 0.28;
  return (
    <path
      d={`M${cx} ${cy - r} Q${cx + k} ${cy - k} ${cx + r} ${cy} Q${cx + k} ${cy + k} ${cx} ${cy + r} Q${cx - k} ${cy + k} ${cx - r} ${cy} Q${cx - k} ${cy - k} ${cx} ${cy - r} Z`}
      fill={fill}
    />
  );
}

export const TRAITS: Record<TraitKey, TraitArt> = {
  roof: {
    name: TRAIT_NAMES.roof,
    back: <rect x={41} y={4} width={6} height={13} rx={1} fill={ORANGE} />,
    front: <path d="M9 23 L32 5 L55 23 L50.5 25.5 L32 11.5 L13.5 25.5 Z" fill={ORANGE} />,
  },
  fangs: {
    name: TRAIT_NAMES.fangs,
    face: (
      <g fill={AMBER}>
        <rect x={24} y={44.5} width={16} height={2.8} rx={1.4} />
        <path d="M25.8 46.8 L29.4 46.8 L27.6 51.5 Z" />
        <path d="M34.6 46.8 L38.2 46.8 L36.4 51.5 Z" />
      </g>
    ),
  },
  tail: {
    name: TRAIT_NAMES.tail,
    back: <path d="M17 48 L3 62 L25 55 Z" fill={AMBER} />,
  },
  hardhat: {
    name: TRAIT_NAMES.hardhat,
    front: (
      <g>
        <path d="M15 22 A17 14 0 0 1 49 22 Z" fill={AMBER} />
        <rect x={10} y={20.5} width={44} height={4.5} rx={2.2} fill={AMBER} />
        <rect x={29.8} y={8.4} width={4.4} height={13} rx={2} fill="#e8bd6f" />
      </g>
    ),
  },
  bolt: {
    name: TRAIT_NAMES.bolt,
    front: <path d="M36 0 L24 13 L31 13 L27 23 L41 9 L34 9 L38 0 Z" fill={AMBER} />,
  },
  antenna: {
    name: TRAIT_NAMES.antenna,
    back: <line x1={32} y1={15} x2={32} y2={4} stroke={STONE} strokeWidth={2.4} strokeLinecap="round" />,
    front: (
      <g>
        <circle cx={32} cy={3.6} r={3.4} fill={AMBER} />
        <rect x={4} y={33} width={5.5} height={11} rx={2.2} fill={STONE} />
        <rect x={54.5} y={33} width={5.5} height={11} rx={2.2} fill={STONE} />
      </g>
    ),
  },
  needle: {
    name: TRAIT_NAMES.needle,
    front: <path d="M32 0 L36 10.5 L32 15.5 L28 10.5 Z" fill={ORANGE} />,
  },
  bars: {
    name: TRAIT_NAMES.bars,
    back: (
      <g fill={AMBER}>
        <rect x={19} y={9} width={6} height={11} rx={1.2} />
        <rect x={29} y={4} width={6} height={16} rx={1.2} />
        <rect x={39} y={0} width={6} height={20} rx={1.2} />
      </g>
    ),
  },
  cap: {
    name: TRAIT_NAMES.cap,
    front: (
      <g>
        <path d="M20 13 L44 13 L44 20 Q32 24 20 20 Z" fill={INK} />
        <path d="M32 3 L57 11 L32 19 L7 11 Z" fill={INK} stroke={AMBER} strokeWidth={1.4} strokeLinejoin="round" />
        <path d="M32 11 L49 15 L49 24" fill="none" stroke={ORANGE} strokeWidth={1.6} strokeLinecap="round" />
        <circle cx={49} cy={25} r={1.8} fill={ORANGE} />
      </g>
    ),
  },
  sprout: {
    name: TRAIT_NAMES.sprout,
    back: <path d="M32 16 L32 6" stroke={AMBER} strokeWidth={2.4} strokeLinecap="round" />,
    front: (
      <g fill={AMBER}>
        <ellipse cx={25.5} cy={5.5} rx={7} ry={3.4} transform="rotate(20 25.5 5.5)" />
        <ellipse cx={38.5} cy={5.5} rx={7} ry={3.4} transform="rotate(-20 38.5 5.5)" />
      </g>
    ),
  },
  stars: {
    name: TRAIT_NAMES.stars,
    front: (
      <g>
        {sparkle(52, 9, 7.5, AMBER)}
        {sparkle(12, 14, 4.5, ORANGE)}
      </g>
    ),
  },
  flame: {
    name: TRAIT_NAMES.flame,
    back: (
      <g>
        <path d="M32 0 C40 7 45 12 44 20 L20 20 C19 12 25 9 27 3 C29 7 30 8 32 0 Z" fill={ORANGE} />
        <path d="M32 7 C37 11 39 15 38 20 L26 20 C26 15 29 13 32 7 Z" fill={AMBER} />
      </g>
    ),
  },
};
