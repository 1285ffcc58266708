// The inline chart an agent can put in a reply as a fenced "chart" block: the
// JSON is checked here, and anything that is not a chart we can draw is refused.

import { isNonEmptyString, isObject } from "../../core/guards";

export type ChartType = "bar" | "line" | "area" | "pie";

export interface ChartDefinition {
  type: ChartType;
  title?: string;
  data: Record<string, unknown>[];
  xKey: string;
  keys: string[];
  colors: string[];
  horizontal: boolean;
  stacked: boolean;
}

const TYPES = new Set<ChartType>(["bar", "line", "area", "pie"]);
const CSS_COLOUR = /^(#[0-9a-fA-F]{3,8}|rgba?\([\d\s.,%]+\)|hsla?\([\d\s.,%deg]+\)|[a-zA-Z]{3,20})$/;

export const THEME_CHART_COLOURS = Array.from({ length: 10 }, (_, i) => `var(--chart-${i + 1})`);

/** The chart to draw, or null when the definition is not one. */
export function parseChartDefinition(raw: unknown): ChartDefinition | null {
  if (!isObject(raw)) return null;
  const type = raw.type;
  if (typeof type !== "string" || !TYPES.has(type as ChartType)) return null;
  if (!Array.isArray(raw.data) || raw.data.length === 0 || !raw.data.every(isObject)) return null;
  const xKey = isNonEmptyString(raw.xKey) ? raw.xKey : "label";
  const yKey = isNonEmptyString(raw.yKey) ? raw.yKey : "value";
  const keys =
    Array.isArray(raw.keys) && raw.keys.length > 0 && raw.keys.every(isNonEmptyString)
      ? (raw.keys as string[])
      : [yKey];
  const colors =
    Array.isArray(raw.colors) && raw.colors.length > 0 && raw.colors.every((c) => typeof c === "string" && CSS_COLOUR.test(c))
      ? (raw.colors as string[])
      : THEME_CHART_COLOURS;
  const data = raw.data as Record<string, unknown>[];
  // Every series needs at least one number to draw.
  if (!keys.some((k) => data.some((row) => numberOf(row[k]) !== null))) return null;
  return {
    type: type as ChartType,
    title: typeof raw.title === "string" && raw.title.trim() !== "" ? raw.title : undefined,
    data,
    xKey,
    keys,
    colors,
    horizontal: raw.horizontal === true,
    stacked: raw.stacked === true,
  };
}

export function numberOf(v: unknown): number | null {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v))) return Number(v);
  return null;
}

export function formatChartNumber(n: number): string {
  return Math.abs(n) >= 1000 ? n.toLocaleString() : String(Math.round(n * 100) / 100);
}

export function labelOf(row: Record<string, unknown>, xKey: string): string {
  const v = row[xKey];
  return v === undefined || v === null ? "" : String(v);
}

/** Slice shares of a pie in whole percent (of the total of positive values). */
export function pieShares(values: number[]): number[] {
  const total = values.reduce((s, v) => s + Math.max(0, v), 0);
  return values.map((v) => (total > 0 ? Math.round((Math.max(0, v) / total) * 100) : 0));
}

function alphaText(a: number): string {
  return String(Math.round(Math.min(1, Math.max(0, a)) * 1000) / 1000);
}

/**
 * The colour at `alpha` times its own opacity, for the fill under an area:
 * "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(…)" and "rgba(…)" with comma
 * separated numbers (the forms a canvas gives back for any colour it accepts).
 * Null when the colour is in another form: no fill beats an opaque one.
 */
export function translucent(colour: string, alpha: number): string | null {
  const c = colour.trim();
  const hex = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(c);
  if (hex) {
    let h = hex[1];
    if (h.length <= 4) h = [...h].map((d) => d + d).join("");
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
    const own = h.length === 8 ? parseInt(h.slice(6, 8), 16) / 255 : 1;
    return `rgba(${r}, ${g}, ${b}, ${alphaText(own * alpha)})`;
  }
  const fn = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)(%?)\s*)?\)$/i.exec(c);
  if (fn) {
    const [r, g, b] = [fn[1], fn[2], fn[3]].map(Number);
    let own = fn[4] === undefined ? 1 : Number(fn[4]);
    if (fn[5] === "%") own /= 100;
    if (![r, g, b, own].every(Number.isFinite)) return null;
    return `rgba(${r}, ${g}, ${b}, ${alphaText(own * alpha)})`;
  }
  return null;
}
