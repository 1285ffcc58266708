// Markdown of a skill file: GitHub-flavoured, single line breaks kept,
// sanitised. Links open outside the app; pictures are shown as links, so a
// skill file never makes the page load anything.

import { memo, type MouseEvent } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeSanitize from "rehype-sanitize";
import { openExternalUrl } from "../../../core/bridge";

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

/** Splits every text node at its line breaks, with a hard break between the parts. */
function remarkKeepBreaks() {
  const walk = (node: MdNode) => {
    if (!node.children) return;
    node.children = node.children.flatMap((child) => {
      if (child.type !== "text" || !child.value?.includes("\n")) {
        walk(child);
        return [child];
      }
      return child.value.split("\n").flatMap((part, i) => (i === 0 ? [{ type: "text", value: part }] : [{ type: "break" }, { type: "text", value: part }]));
    });
  };
  return (tree: MdNode) => walk(tree);
}

const components: Components = {
  img({ src, alt }) {
    const source = typeof src === "string" ? src : "";
    return (
      <a href={source} className="md-link">
        {alt || source}
      </a>
    );
  },
};

function onClick(event: MouseEvent<HTMLDivElement>) {
  const link = (event.target as HTMLElement).closest("a");
  if (!link) return;
  event.preventDefault();
  const href = link.getAttribute("href") ?? "";
  if (/^(https?:|mailto:)/i.test(href)) void openExternalUrl(href);
}

/** Longer files are shown as plain text: rendering half a megabyte of markdown would stall the window. */
export const MARKDOWN_LIMIT = 100_000;

export const SkillMarkdown = memo(function SkillMarkdown({ text }: { text: string }) {
  if (text.length > MARKDOWN_LIMIT) {
    return (
      <div className="sk-body">
        <p className="st-hint">This file is long, so it is shown as plain text.</p>
        <pre className="sk-plain">{text}</pre>
      </div>
    );
  }
  return (
    <div className="md sk-body" onClick={onClick}>
      <ReactMarkdown remarkPlugins={[remarkGfm, remarkKeepBreaks]} rehypePlugins={[rehypeSanitize]} components={components}>
        {text}
      </ReactMarkdown>
    </div>
  );
});
