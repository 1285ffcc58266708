// A piece of reply text: squashed tables repaired, half-written tables held
// back while streaming, charts cut out and drawn, the rest as markdown.
//
// The text is handled block by block (see `splitMarkdownBlocks`): a long reply
// that is still arriving only has its last block worked on again, so each
// update costs about the same however long the reply has grown.
//
// A streaming reply can also bring hundreds of new blocks in one update (a
// fast engine, a window that drew late). Parsing them all in one go would hold
// the page for hundreds of milliseconds, so a streaming reply parses only as
// many new blocks per render as fit in `REVEAL_BUDGET_MS` and shows the rest
// in the renders that follow, each in a task of its own. A reply that is shown
// finished (history, a chat opening) is laid out whole at once.

import { Fragment, memo, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { InlineChart } from "./InlineChart";
import { renderMarkdown } from "./Markdown";
import { holdBackIncompleteTables, repairSquashedTables, splitCharts, splitMarkdownBlocks, type ReplyPiece } from "./replyText";

/** How long one render of a streaming reply may spend parsing new blocks. */
export const REVEAL_BUDGET_MS = 12;

/** A block's pieces: charts as they are, text with its markdown already rendered. */
type ShownPiece = Extract<ReplyPiece, { kind: "chart" }> | { kind: "markdown"; node: ReactNode };

/** The pieces of one block; the last block of a streaming reply holds back half-written tables. */
function showBlock(block: string, holdBack: boolean): ShownPiece[] {
  let t = repairSquashedTables(block);
  if (holdBack) t = holdBackIncompleteTables(t);
  return splitCharts(t).map((p) => (p.kind === "chart" ? p : { kind: "markdown", node: renderMarkdown(p.text) }));
}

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
  // Finished blocks keep their rendered pieces from one update to the next.
  const done = useRef(new Map<string, ShownPiece[]>());
  // A reply shown for the first time is laid out whole; text that arrives in
  // a reply already on the screen (the rest of a turn that just ended, too)
  // comes within the budget.
  const onScreen = useRef(false);
  const [pass, setPass] = useState(0);

  const { groups, left } = useMemo(() => {
    const blocks = splitMarkdownBlocks(text);
    const deadline = streaming || onScreen.current ? performance.now() + REVEAL_BUDGET_MS : Infinity;
    const kept = new Map<string, ShownPiece[]>();
    const out: ReactNode[] = [];
    let markdown: ReactNode[] | null = null;
    let markdownKey = "";
    let left = false;
    let parsed = 0;
    const endMarkdown = () => {
      if (markdown) out.push(<div className="md" key={markdownKey}>{markdown}</div>);
      markdown = null;
    };
    for (let i = 0; i < blocks.length; i++) {
      const block = blocks[i];
      const tail = streaming && i === blocks.length - 1;
      let shown = tail ? undefined : done.current.get(block);
      if (!shown) {
        // Every render shows at least one new block, so the reply always moves on.
        if (parsed > 0 && performance.now() > deadline) {
          left = true;
          break;
        }
        shown = showBlock(block, tail);
        parsed++;
      }
      if (!tail) kept.set(block, shown);
      shown.forEach((piece, j) => {
        const key = `${i}.${j}`;
        if (piece.kind === "chart") {
          endMarkdown();
          out.push(<InlineChart key={key} chart={piece.chart} />);
          return;
        }
        if (!markdown) {
          markdown = [];
          markdownKey = key;
        }
        markdown.push(<Fragment key={key}>{piece.node}</Fragment>);
      });
    }
    endMarkdown();
    done.current = kept;
    return { groups: out, left };
    // `pass` asks for the next part of a reply that is still being revealed.
  }, [text, streaming, pass]);

  useEffect(() => {
    onScreen.current = true;
    if (!left) return;
    const timer = setTimeout(() => setPass((p) => p + 1), 0);
    return () => clearTimeout(timer);
  }, [groups, left]);

  return (
    <div className={`reply-text reply-text-${tone}${caret ? " has-caret" : ""}`} data-reply-text data-revealing={left ? "true" : undefined}>
      {groups}
    </div>
  );
});
