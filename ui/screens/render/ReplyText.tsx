// A piece of reply text: squashed tables repaired, half-written tables held
// back while streaming, charts cut out and drawn, the rest as markdown.
//
// The text is handled block by block (see `splitMarkdownBlocks`): a long reply
// that is still arriving only has its last block worked on again, so each
// update costs about the same however long the reply has grown.

import { memo, useMemo, useRef, type ReactNode } from "react";
import { InlineChart } from "./InlineChart";
import { MarkdownBlock } from "./Markdown";
import { holdBackIncompleteTables, repairSquashedTables, splitCharts, splitMarkdownBlocks, type ReplyPiece } from "./replyText";

/** The pieces of one block; the last block of a streaming reply holds back half-written tables. */
function blockPieces(block: string, holdBack: boolean): ReplyPiece[] {
  let t = repairSquashedTables(block);
  if (holdBack) t = holdBackIncompleteTables(t);
  return splitCharts(t);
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
  // Finished blocks keep their pieces from one update to the next.
  const done = useRef(new Map<string, ReplyPiece[]>());

  const groups = useMemo(() => {
    const blocks = splitMarkdownBlocks(text);
    const kept = new Map<string, ReplyPiece[]>();
    const out: ReactNode[] = [];
    let markdown: ReactNode[] | null = null;
    let markdownKey = "";
    const endMarkdown = () => {
      if (markdown) out.push(<div className="md" key={markdownKey}>{markdown}</div>);
      markdown = null;
    };
    blocks.forEach((block, i) => {
      const tail = streaming && i === blocks.length - 1;
      let pieces = tail ? undefined : done.current.get(block);
      if (!pieces) pieces = blockPieces(block, tail);
      if (!tail) kept.set(block, pieces);
      pieces.forEach((piece, j) => {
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
        markdown.push(<MarkdownBlock key={key} text={piece.text} />);
      });
    });
    endMarkdown();
    done.current = kept;
    return out;
  }, [text, streaming]);

  return (
    <div className={`reply-text reply-text-${tone}${caret ? " has-caret" : ""}`} data-reply-text>
      {groups}
    </div>
  );
});
