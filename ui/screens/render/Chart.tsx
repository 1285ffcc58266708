// Drawing of inline charts. Loaded only when a reply first holds a chart.
// Lines and areas are drawn by uPlot; bars and pies are plain SVG.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { formatChartNumber, labelOf, numberOf, pieShares, type ChartSpec } from "./chartSpec";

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

const colourOf = (spec: ChartSpec, i: number) => spec.colors[i % spec.colors.length];

function resolveColour(colour: string): string {
  const m = /^var\((--[\w-]+)\)$/.exec(colour);
  if (!m || typeof getComputedStyle === "undefined") return colour;
  return getComputedStyle(document.documentElement).getPropertyValue(m[1]).trim() || "#fda763";
}

function withAlpha(colour: string, alpha: number): string {
  const hex = /^#([0-9a-f]{6})$/i.exec(colour);
  if (!hex) return colour;
  const n = parseInt(hex[1], 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

function niceMax(v: number): number {
  if (v <= 0) return 1;
  const exp = Math.pow(10, Math.floor(Math.log10(v)));
  const f = v / exp;
  const step = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
  return step * exp;
}

function Legend({ spec }: { spec: ChartSpec }) {
  if (spec.keys.length < 2) return null;
  return (
    <div className="chart-legend">
      {spec.keys.map((k, i) => (
        <span key={k} className="chart-legend-item">
          <span className="chart-swatch" style={{ background: colourOf(spec, i) }} />
          {k}
        </span>
      ))}
    </div>
  );
}

function BarChart({ spec }: { spec: ChartSpec }) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const rows = spec.data;
  const horizontal = spec.horizontal;
  const height = horizontal ? Math.max(250, rows.length * 36) : Math.max(250, rows.length * 20);
  const values = rows.map((r) => spec.keys.map((k) => Math.max(0, numberOf(r[k]) ?? 0)));
  const max = niceMax(Math.max(...values.map((vs) => (spec.stacked ? vs.reduce((a, b) => a + b, 0) : Math.max(...vs)))));
  const pad = horizontal ? { left: 123, right: 16, top: 10, bottom: 26 } : { left: 48, right: 12, top: 12, bottom: 44 };
  const plotW = Math.max(40, width - pad.left - pad.right);
  const plotH = Math.max(40, height - pad.top - pad.bottom);
  const band = (horizontal ? plotH : plotW) / rows.length;
  const inner = band * 0.7;
  const series = spec.stacked ? 1 : spec.keys.length;
  const barSize = inner / series;
  const ticks = [0, 0.25, 0.5, 0.75, 1].map((f) => f * max);
  const scale = (v: number) => (v / max) * (horizontal ? plotW : plotH);
  const [hover, setHover] = useState<string | null>(null);

  return (
    <div ref={ref} className="chart-canvas">
      <svg width={width} height={height} role="img" aria-label={spec.title ?? "Bar chart"}>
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
            const label = labelOf(row, spec.xKey);
            const start = ri * band + (band - inner) / 2;
            let offset = 0;
            return (
              <g key={ri}>
                {spec.keys.map((k, ki) => {
                  const v = values[ri][ki];
                  const len = scale(v);
                  const pos = spec.stacked ? start : start + ki * barSize;
                  const base = spec.stacked ? offset : 0;
                  offset += spec.stacked ? len : 0;
                  const tip = `${label} · ${k}: ${formatChartNumber(numberOf(row[k]) ?? 0)}`;
                  const rect = horizontal
                    ? { x: base, y: pos, width: len, height: barSize }
                    : { x: pos, y: plotH - base - len, width: barSize, height: len };
                  return (
                    <rect
                      key={k}
                      {...rect}
                      rx={Math.min(3, barSize / 4)}
                      style={{ fill: colourOf(spec, ki), opacity: hover === null || hover === tip ? 1 : 0.55 }}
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

function PieChart({ spec }: { spec: ChartSpec }) {
  const key = spec.keys[0];
  const values = spec.data.map((r) => Math.max(0, numberOf(r[key]) ?? 0));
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
      <svg width={280} height={280} role="img" aria-label={spec.title ?? "Pie chart"}>
        {total > 0 &&
          values.map((v, i) => {
            if (v <= 0) return null;
            const sweep = (v / total) * 2 * Math.PI;
            const a0 = angle + (values.filter((x) => x > 0).length > 1 ? gap / 2 : 0);
            const a1 = angle + sweep - (values.filter((x) => x > 0).length > 1 ? gap / 2 : 0);
            angle += sweep;
            const label = labelOf(spec.data[i], spec.xKey);
            const d = sweep >= 2 * Math.PI - 1e-6 ? null : arc(a0, a1);
            return d ? (
              <path key={i} d={d} style={{ fill: colourOf(spec, i) }}>
                <title>{`${label} ${shares[i]}% (${formatChartNumber(numberOf(spec.data[i][key]) ?? 0)})`}</title>
              </path>
            ) : (
              <g key={i}>
                <circle cx={cx} cy={cy} r={(outer + innerR) / 2} strokeWidth={outer - innerR} style={{ stroke: colourOf(spec, i), fill: "none" }} />
              </g>
            );
          })}
      </svg>
      <ul className="chart-pie-labels">
        {spec.data.map((row, i) => (
          <li key={i}>
            <span className="chart-swatch" style={{ background: colourOf(spec, i) }} />
            {`${labelOf(row, spec.xKey)} ${shares[i]}%`}
          </li>
        ))}
      </ul>
    </div>
  );
}

function LineChart({ spec, onFail }: { spec: ChartSpec; onFail: () => void }) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const holder = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const target = holder.current;
    if (!target) return;
    let plot: uPlot | null = null;
    try {
      const labels = spec.data.map((r) => labelOf(r, spec.xKey));
      const xs = spec.data.map((_, i) => i);
      const ys = spec.keys.map((k) => spec.data.map((r) => numberOf(r[k])));
      const axisColour = resolveColour("var(--chart-axis)");
      const gridColour = resolveColour("var(--chart-grid)");
      const opts: uPlot.Options = {
        width,
        height: 250,
        legend: { show: spec.keys.length > 1 },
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
          { label: spec.xKey, value: (_u, i) => (i == null ? "" : labels[i] ?? "") },
          ...spec.keys.map((k, i) => {
            const colour = resolveColour(colourOf(spec, i));
            return {
              label: k,
              stroke: colour,
              width: 2,
              fill: spec.type === "area" ? withAlpha(colour, 0.15) : undefined,
              paths: uPlot.paths.spline?.(),
              points: { show: spec.data.length <= 24 },
              value: (_u: uPlot, v: number | null) => (v == null ? "" : formatChartNumber(v)),
            } satisfies uPlot.Series;
          }),
        ],
      };
      plot = new uPlot(opts, [xs, ...ys] as uPlot.AlignedData, target);
    } catch (err) {
      console.warn("[Chart] could not draw:", err);
      onFail();
    }
    return () => plot?.destroy();
  }, [spec, width, onFail]);

  return (
    <div ref={ref} className="chart-canvas">
      <div ref={holder} />
    </div>
  );
}

export default function Chart({ spec, onFail }: { spec: ChartSpec; onFail: () => void }) {
  return (
    <figure className="chart" data-chart={spec.type}>
      {spec.title && <figcaption className="chart-title">{spec.title}</figcaption>}
      {spec.type === "bar" && <BarChart spec={spec} />}
      {spec.type === "pie" && <PieChart spec={spec} />}
      {(spec.type === "line" || spec.type === "area") && <LineChart spec={spec} onFail={onFail} />}
      {spec.type !== "pie" && <Legend spec={spec} />}
    </figure>
  );
}
