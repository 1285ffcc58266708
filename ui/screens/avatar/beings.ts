// Which being an agent is: derived only from its emoji and slug, so the same
// agent looks the same everywhere and on every machine without a stored picture.

export const AMBER = "#ffd491";
export const ORANGE = "#fda763";
export const INK = "#1f1a20";
export const CREAM = "#fff6e4";
export const STONE = "#c7bbaa";
export const PLACEHOLDER_FILL = "#3e3430";

export type ClassKey = "ops" | "scout" | "support" | "coord";
export type TraitKey =
  | "roof"
  | "fangs"
  | "tail"
  | "hardhat"
  | "bolt"
  | "antenna"
  | "needle"
  | "bars"
  | "cap"
  | "sprout"
  | "stars"
  | "flame";

export const CLASS_ORDER: readonly ClassKey[] = ["ops", "scout", "support", "coord"];

export const CLASS_NAMES: Record<ClassKey, string> = {
  ops: "Ops",
  scout: "Scout",
  support: "Support",
  coord: "Coord",
};

export const TRAIT_NAMES: Record<TraitKey, string> = {
  roof: "roof",
  fangs: "fangs",
  tail: "speech tail",
  hardhat: "hard hat",
  bolt: "bolt crest",
  antenna: "antenna",
  needle: "north needle",
  bars: "bar crown",
  cap: "mortarboard",
  sprout: "sprout",
  stars: "sparkles",
  flame: "flame crest",
};

export interface PaletteEntry {
  emoji: string;
  classKey: ClassKey;
  trait: TraitKey;
}

/** The twelve emoji offered when naming an agent, each bound to a class and a trait. */
export const PALETTE: readonly PaletteEntry[] = [
  { emoji: "🏠", classKey: "support", trait: "roof" },
  { emoji: "🌱", classKey: "coord", trait: "sprout" },
  { emoji: "📈", classKey: "scout", trait: "bars" },
  { emoji: "🦷", classKey: "support", trait: "fangs" },
  { emoji: "💬", classKey: "support", trait: "tail" },
  { emoji: "📚", classKey: "scout", trait: "cap" },
  { emoji: "🛠️", classKey: "ops", trait: "hardhat" },
  { emoji: "⚡", classKey: "ops", trait: "bolt" },
  { emoji: "🔥", classKey: "coord", trait: "flame" },
  { emoji: "⭐", classKey: "coord", trait: "stars" },
  { emoji: "🤖", classKey: "ops", trait: "antenna" },
  { emoji: "🧭", classKey: "scout", trait: "needle" },
];

/** djb2 over UTF-16 code units, as an unsigned 32-bit number. */
export function stableHash(text: string): number {
  let h = 5381;
  for (let i = 0; i < text.length; i++) {
    h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  }
  return h;
}

/** Trimmed, without the text and emoji variation selectors. */
export function normalizeEmoji(emoji: string | null | undefined): string {
  return (emoji ?? "").trim().replace(/[\uFE0E\uFE0F]/g, "");
}

export function paletteEntryFor(emoji: string | null | undefined): PaletteEntry | undefined {
  const wanted = normalizeEmoji(emoji);
  if (wanted === "") return undefined;
  return PALETTE.find((p) => normalizeEmoji(p.emoji) === wanted);
}

export interface Being {
  classKey: ClassKey;
  trait: TraitKey | null;
  source: "palette" | "emoji" | "slug";
}

export function resolveBeing(emoji: string | null | undefined, slug: string | null | undefined): Being {
  const entry = paletteEntryFor(emoji);
  if (entry) return { classKey: entry.classKey, trait: entry.trait, source: "palette" };
  const normal = normalizeEmoji(emoji);
  if (normal !== "") return { classKey: CLASS_ORDER[stableHash(normal) % 4], trait: null, source: "emoji" };
  return { classKey: CLASS_ORDER[stableHash(slug ?? "") % 4], trait: null, source: "slug" };
}

/** "<class>:<trait>", "<class>:plain" or "placeholder", as carried by `data-being`. */
export function beingTag(being: Being | "placeholder"): string {
  if (being === "placeholder") return "placeholder";
  return `${being.classKey}:${being.trait ?? "plain"}`;
}

/** "<Class name> · <trait name>", or the class name alone. */
export function beingTitle(being: Being): string {
  const name = CLASS_NAMES[being.classKey];
  return being.trait ? `${name} · ${TRAIT_NAMES[being.trait]}` : name;
}

/** Agents blink at different moments: a per-slug delay of up to five seconds. */
export function blinkOffsetFor(slug: string | null | undefined): number {
  return -(stableHash(slug ?? "") % 5000) / 1000;
}
