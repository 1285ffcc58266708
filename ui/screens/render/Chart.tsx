// Drawing of inline charts. Loaded only when a reply first holds a chart.
// Lines and areas are drawn by uPlot; bars and pies are plain SVG.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { formatChartNumber, labelOf, numberOf, pieShares, translucent, type ChartDefinition } from "./chartDefinition";
import { tagged } from "../../core/log";

const log = tagged("Chart");

function useWidth<T extends HTMLElement>(): [React.RefObject<T | null>, number] {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(600);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setWidth(Math.max(240, Math.floor(el.clientWidth || 600)));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return [ref, width];
}

const colourOf = (chart: ChartDefinition, i: number) => chart.colors[i % chart.colors.length];

function resolveColour(colour: string): string {
  const m = /^var\((--[\w-]+)\)$/.exec(colour);
  if (!m || typeof getComputedStyle === "undefined") return colour;
  return getComputedStyle(document.documentElement).getPropertyValue(m[1]).trim() || "#fda763";
}

/** Any colour the page accepts, in the form a canvas gives back ("#rrggbb" or "rgba(…)"). */
function canonicalColour(colour: string): string {
  try {
    const ctx = document.createElement("canvas").getContext("2d");
    if (!ctx) return colour;
    ctx.fillStyle = "#000000";
    ctx.fillStyle = colour;
    return String(ctx.fillStyle);
  } catch {
    return colour;
  }
}

function niceMax(v: number): number {
  if (v <= 0) return 1;
  const exp = Math.pow(10, Math.floor(Math.log10(v)));
  const f = v / exp;
  const step = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
  return step * exp;
}

function Legend({ chart }: { chart: ChartDefinition }) {
  if (chart.keys.length < 2) return null;
  return (
    <div className="chart-legend">
      {chart.keys.map((k, i) => (
        <span key={k} className="chart-legend-item">
          <span className="chart-swatch" style={{ background: colourOf(chart, i) }} />
          {k}
        </span>
      ))}
    </div>
  );
}

function BarChart({ chart }: { chart: ChartDefinition }) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const rows = chart.data;
  const horizontal = chart.horizontal;
  const height = horizontal ? Math.max(250, rows.length * 36) : Math.max(250, rows.length * 20);
  const values = rows.map((r) => chart.keys.map((k) => Math.max(0, numberOf(r[k]) ?? 0)));
  const max = niceMax(Math.max(...values.map((vs) => (chart.stacked ? vs.reduce((a, b) => a + b, 0) : Math.max(...vs)))));
  const pad = horizontal ? { left: 123, right: 16, top: 10, bottom: 26 } : { left: 48, right: 12, top: 12, bottom: 44 };
  const plotW = Math.max(40, width - pad.left - pad.right);
  const plotH = Math.max(40, height - pad.top - pad.bottom);
  const band = (horizontal ? plotH : plotW) / rows.length;
  const inner = band * 0.7;
  const series = chart.stacked ? 1 : chart.keys.length;
  const barSize = inner / series;
  const ticks = [0, 0.25, 0.5, 0.75, 1].map((f) => f * max);
  const scale = (v: number) => (v / max) * (horizontal ? plotW : plotH);
  const [hover, setHover] = useState<string | null>(null);

  return (
    <div ref={ref} className="chart-canvas">
      <svg width={width} height={height} role="img" aria-label={chart.title ?? "Bar chart"}>
        <g transform={`translate(${pad.left},${pad.top})`}>
          {ticks.map((t) =>
            horizontal ? (
              <g key={t} transform={`translate(${scale(t)},0)`}>
                <line y2={plotH} className="chart-grid" />
                <text y={plotH + 16} textAnchor="middle" className="chart-tick">
                  {formatChartNumber(t)}
                </text>
              </g>
            ) : (
              <g key={t} transform={`translate(0,${plotH - scale(t)})`}>
                <line x2={plotW} className="chart-grid" />
                <text x={-8} dy="0.32em" textAnchor="end" className="chart-tick">
                  {formatChartNumber(t)}
                </text>
              </g>
            ),
          )}
          {rows.map((row, ri) => {
            const label = labelOf(row, chart.xKey);
            const start = ri * band + (band - inner) / 2;
            let offset = 0;
            return (
              <g key={ri}>
                {chart.keys.map((k, ki) => {
                  const v = values[ri][ki];
                  const len = scale(v);
                  const pos = chart.stacked ? start : start + ki * barSize;
                  const base = chart.stacked ? offset : 0;
                  offset += chart.stacked ? len : 0;
                  const tip = `${label} · ${k}: ${formatChartNumber(numberOf(row[k]) ?? 0)}`;
                  const rect = horizontal
                    ? { x: base, y: pos, width: len, height: barSize }
                    : { x: pos, y: plotH - base - len, width: barSize, height: len };
                  return (
                    <rect
                      key={k}
                      {...rect}
                      rx={Math.min(3, barSize / 4)}
                      style={{ fill: colourOf(chart, ki), opacity: hover === null || hover === tip ? 1 : 0.55 }}
                      onMouseEnter={() => setHover(tip)}
                      onMouseLeave={() => setHover(null)}
                    >
                      <title>{tip}</title>
                    </rect>
                  );
                })}
                {horizontal ? (
                  <text x={-8} y={start + inner / 2} dy="0.32em" textAnchor="end" className="chart-tick chart-cat">
                    {label.length > 16 ? `${label.slice(0, 15)}…` : label}
                  </text>
                ) : (
                  <text
                    transform={`translate(${start + inner / 2},${plotH + 12}) rotate(-30)`}
                    textAnchor="end"
                    className="chart-tick chart-cat"
                  >
                    {label.length > 14 ? `${label.slice(0, 13)}…` : label}
                  </text>
                )}
              </g>
            );
          })}
          <line x1={0} y1={plotH} x2={horizontal ? 0 : plotW} y2={horizontal ? 0 : plotH} className="chart-axis" />
        </g>
      </svg>
      <div className="chart-hover" aria-hidden="true">
        {hover ?? "\u00a0"}
      </div>
    </div>
  );
}

function PieChart({ chart }: { chart: ChartDefinition }) {
  const key = chart.keys[0];
  const values = chart.data.map((r) => Math.max(0, numberOf(r[key]) ?? 0));
  const total = values.reduce((a, b) => a + b, 0);
  const shares = pieShares(values);
  const outer = 100;
  const innerR = 50;
  const gap = (2 * Math.PI) / 180;
  const cx = 140;
  const cy = 140;
  let angle = -Math.PI / 2;
  const arc = (a0: number, a1: number) => {
    const p = (r: number, a: number) => `${cx + r * Math.cos(a)} ${cy + r * Math.sin(a)}`;
    const large = a1 - a0 > Math.PI ? 1 : 0;
    return `M ${p(outer, a0)} A ${outer} ${outer} 0 ${large} 1 ${p(outer, a1)} L ${p(innerR, a1)} A ${innerR} ${innerR} 0 ${large} 0 ${p(innerR, a0)} Z`;
  };
  return (
    <div className="chart-canvas chart-pie">
      <svg width={280} height={280} role="img" aria-label={chart.title ?? "Pie chart"}>
        {total > 0 &&
          values.map((v, i) => {
            if (v <= 0) return null;
            const sweep = (v / total) * 2 * Math.PI;
            const a0 = angle + (values.filter((x) => x > 0).length > 1 ? gap / 2 : 0);
            const a1 = angle + sweep - (values.filter((x) => x > 0).length > 1 ? gap / 2 : 0);
            angle += sweep;
            const label = labelOf(chart.data[i], chart.xKey);
            const d = sweep >= 2 * Math.PI - 1e-6 ? null : arc(a0, a1);
            return d ? (
              <path key={i} d={d} style={{ fill: colourOf(chart, i) }}>
                <title>{`${label} ${shares[i]}% (${formatChartNumber(numberOf(chart.data[i][key]) ?? 0)})`}</title>
              </path>
            ) : (
              <g key={i}>
                <circle cx={cx} cy={cy} r={(outer + innerR) / 2} strokeWidth={outer - innerR} style={{ stroke: colourOf(chart, i), fill: "none" }} />
              </g>
            );
          })}
      </svg>
      <ul className="chart-pie-labels">
        {chart.data.map((row, i) => (
          <li key={i}>
            <span className="chart-swatch" style={{ background: colourOf(chart, i) }} />
            {`${labelOf(row, chart.xKey)} ${shares[i]}%`}
          </li>
        ))}
      </ul>
    </div>
  );
}

function LineChart({ chart, onFail }: { chart: ChartDefinition; onFail: () => void }) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const holder = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const target = holder.current;
    if (!target) return;
    let plot: uPlot | null = null;
    try {
      const labels = chart.data.map((r) => labelOf(r, chart.xKey));
      const xs = chart.data.map((_, i) => i);
      const ys = chart.keys.map((k) => chart.data.map((r) => numberOf(r[k])));
      const axisColour = resolveColour("var(--chart-axis)");
      const gridColour = resolveColour("var(--chart-grid)");
      const opts: uPlot.Options = {
        width,
        height: 250,
        legend: { show: chart.keys.length > 1 },
        cursor: { points: { size: 7 } },
        scales: { x: { time: false } },
        axes: [
          {
            stroke: axisColour,
            grid: { show: false },
            ticks: { show: false },
            values: (_u, splits) => splits.map((i) => (Number.isInteger(i) ? labels[i] ?? "" : "")),
            font: "11px sans-serif",
          },
          {
            stroke: axisColour,
            grid: { stroke: gridColour, width: 1 },
            ticks: { show: false },
            values: (_u, splits) => splits.map((v) => formatChartNumber(v)),
            font: "11px sans-serif",
            size: 52,
          },
        ],
        series: [
          { label: chart.xKey, value: (_u, i) => (i == null ? "" : labels[i] ?? "") },
          ...chart.keys.map((k, i) => {
            const colour = resolveColour(colourOf(chart, i));
            return {
              label: k,
              stroke: colour,
              width: 2,
              fill: chart.type === "area" ? (translucent(canonicalColour(colour), 0.15) ?? undefined) : undefined,
              paths: uPlot.paths.spline?.(),
              points: { show: chart.data.length <= 24 },
              value: (_u: uPlot, v: number | null) => (v == null ? "" : formatChartNumber(v)),
            } satisfies uPlot.Series;
          }),
        ],
      };
      plot = new uPlot(opts, [xs, ...ys] as uPlot.AlignedData, target);
    } catch (err) {
      log.warn("could not draw:", err);
      onFail();
    }
    return () => plot?.destroy();
  }, [chart, width, onFail]);

  return (
    <div ref={ref} className="chart-canvas">
      <div ref={holder} />
    </div>
  );
}

export default function Chart({ chart, onFail }: { chart: ChartDefinition; onFail: () => void }) {
  return (
    <figure className="chart" data-chart={chart.type}>
      {chart.title && <figcaption className="chart-title">{chart.title}</figcaption>}
      {chart.type === "bar" && <BarChart chart={chart} />}
      {chart.type === "pie" && <PieChart chart={chart} />}
      {(chart.type === "line" || chart.type === "area") && <LineChart chart={chart} onFail={onFail} />}
      {chart.type !== "pie" && <Legend chart={chart} />}
    </figure>
  );
}
