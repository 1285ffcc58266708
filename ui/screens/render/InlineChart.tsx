// An inline chart inside a reply. The drawing code is loaded on first use; a
// definition we cannot draw, or a drawing that fails, reads "Chart could
// not be rendered".

import { Component, lazy, Suspense, useCallback, useMemo, useState, type ReactNode } from "react";
import { parseChartDefinition } from "./chartDefinition";
import { tagged } from "../../core/log";

const log = tagged("InlineChart");

const Chart = lazy(() => import("./Chart"));

export const CHART_FAILED = "Chart could not be rendered";

function ChartFailed() {
  return (
    <div className="chart chart-failed" data-chart-failed>
      {CHART_FAILED}
    </div>
  );
}

class ChartBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    log.warn("drawing failed:", error);
  }
  render() {
    return this.state.failed ? <ChartFailed /> : this.props.children;
  }
}

export function InlineChart({ chart }: { chart: unknown }) {
  const parsed = useMemo(() => parseChartDefinition(chart), [chart]);
  const [failed, setFailed] = useState(false);
  const onFail = useCallback(() => setFailed(true), []);
  if (!parsed || failed) return <ChartFailed />;
  if (typeof window === "undefined") return null;
  return (
    <ChartBoundary>
      <Suspense fallback={<div className="chart chart-loading" aria-hidden="true" />}>
        <Chart chart={parsed} onFail={onFail} />
      </Suspense>
    </ChartBoundary>
  );
}
