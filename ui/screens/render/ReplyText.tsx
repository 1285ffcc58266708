// A piece of reply text: squashed tables repaired, half-written tables held
// back while streaming, charts cut out and drawn, the rest as markdown.

import { memo, useMemo } from "react";
import { InlineChart } from "./InlineChart";
import { Markdown } from "./Markdown";
import { holdBackIncompleteTables, repairSquashedTables, splitCharts } from "./replyText";

export const ReplyText = memo(function ReplyText({
  text,
  streaming = false,
  caret = false,
  tone = "agent",
}: {
  text: string;
  streaming?: boolean;
  caret?: boolean;
  tone?: "agent" | "user";
}) {
  const pieces = useMemo(() => {
    let t = repairSquashedTables(text);
    if (streaming) t = holdBackIncompleteTables(t);
    return splitCharts(t);
  }, [text, streaming]);

  return (
    <div className={`reply-text reply-text-${tone}${caret ? " has-caret" : ""}`} data-reply-text>
      {pieces.map((p, i) =>
        p.kind === "chart" ? <InlineChart key={i} chart={p.chart} /> : <Markdown key={i} text={p.text} />,
      )}
    </div>
  );
});
