// GitHub-flavoured markdown for agent and user text, sanitised. Raw HTML in the
// text is shown as the characters it is made of; links and pictures follow the
// link policy; clicks on links are handled by the surrounding `RenderedContent`.

import { memo, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from "rehype-sanitize";
import { CodeBlock } from "./CodeBlock";
import { isSafeImageSrc, safeLinkHref, transformRenderedUrl } from "./linkPolicy";

interface HastNode {
  type: string;
  value?: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

/** Turns raw HTML nodes into text before sanitising, so "<b>" reads as "<b>" instead of vanishing. */
function rehypeEscapeRaw() {
  const walk = (node: HastNode) => {
    if (!node.children) return;
    node.children = node.children.map((child) => {
      if (child.type === "raw") return { type: "text", value: child.value ?? "" };
      walk(child);
      return child;
    });
  };
  return (tree: HastNode) => walk(tree);
}

const schema: SanitizeSchema = {
  ...defaultSchema,
  protocols: {
    ...defaultSchema.protocols,
    href: ["http", "https", "mailto"],
    // Pictures are judged by the image component: data and blob sources show,
    // web addresses become links.
    src: ["http", "https", "data", "blob"],
  },
};

function textOf(node: HastNode | undefined): string {
  if (!node) return "";
  if (node.type === "text") return node.value ?? "";
  return (node.children ?? []).map(textOf).join("");
}

function languageOf(node: HastNode | undefined): string {
  const cls = node?.properties?.className;
  const list = Array.isArray(cls) ? cls.map(String) : typeof cls === "string" ? cls.split(/\s+/) : [];
  const lang = list.find((c) => c.startsWith("language-"));
  return lang ? lang.slice("language-".length).toLowerCase() : "";
}

const components: Components = {
  a({ href, children, node: _node, ...rest }) {
    const safe = safeLinkHref(href);
    if (!safe) return <span className="md-link-dead">{children}</span>;
    const external = !safe.startsWith("#");
    return (
      <a
        {...rest}
        href={safe}
        title={external ? safe : undefined}
        rel={external ? "noopener noreferrer" : undefined}
        className={external ? "md-link md-link-external" : "md-link"}
      >
        {children}
      </a>
    );
  },
  img({ src, alt, node: _node }) {
    const source = typeof src === "string" ? src : "";
    if (isSafeImageSrc(source)) return <img className="md-image" src={source} alt={alt ?? ""} title={alt ?? undefined} loading="lazy" />;
    const href = safeLinkHref(source);
    const label = alt && alt.trim() !== "" ? alt : source;
    if (href && !href.startsWith("#")) {
      return (
        <a className="md-link md-link-external md-image-link" href={href} title={href} rel="noopener noreferrer">
          {label}
        </a>
      );
    }
    return <span className="md-link-dead">{label}</span>;
  },
  table({ children, node: _node, ...rest }) {
    return (
      <div className="md-table-wrap">
        <table {...rest}>{children}</table>
      </div>
    );
  },
  pre({ node }) {
    const code = (node as HastNode | undefined)?.children?.find((c) => c.type === "element" && c.tagName === "code");
    return <CodeBlock language={languageOf(code)} code={textOf(code)} />;
  },
};

// Every construct the GitHub flavour adds starts at one of these: a table's pipe, a
// strikethrough's tilde, the bracket of a footnote or a task, or a bare link's "www.",
// protocol or "@". Text with none of them parses the same without the extensions, in about
// a third of the time, and most paragraphs of a reply have none of them.
const MAY_HOLD_GFM = /[|~[@]|www\.|http|mailto|xmpp/i;
const gfmPlugins = [remarkGfm];
const noPlugins: typeof gfmPlugins = [];
const rehypePlugins: NonNullable<Parameters<typeof ReactMarkdown>[0]["rehypePlugins"]> = [rehypeEscapeRaw, [rehypeSanitize, schema]];

/**
 * One block of markdown without a wrapper of its own: the blocks of a reply
 * sit side by side in one `.md` box and come out as the whole text would.
 * A block whose text did not change is not parsed again.
 */
export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return renderMarkdown(text);
});

/**
 * The elements of one block of markdown, worked out now. Parsing is the dear
 * part of showing a reply, so a caller that must stay within a time budget
 * calls this itself instead of leaving it to a `MarkdownBlock` render.
 * With `flavour` "gfm" the GitHub extensions parse the text whatever it holds.
 */
export function renderMarkdown(text: string, flavour: "auto" | "gfm" = "auto"): ReactNode {
  const remarkPlugins = flavour === "gfm" || MAY_HOLD_GFM.test(text) ? gfmPlugins : noPlugins;
  return ReactMarkdown({ children: text, remarkPlugins, rehypePlugins, urlTransform: transformRenderedUrl, components });
}

export const Markdown = memo(function Markdown({ text, className }: { text: string; className?: string }) {
  return (
    <div className={`md${className ? ` ${className}` : ""}`}>
      <MarkdownBlock text={text} />
    </div>
  );
});

export function scrollToFragment(root: HTMLElement, id: string): boolean {
  const candidates = [id, `user-content-${id}`];
  for (const candidate of candidates) {
    const escaped = typeof CSS !== "undefined" && CSS.escape ? CSS.escape(candidate) : candidate.replace(/"/g, '\\"');
    const target = root.querySelector<HTMLElement>(`[id="${escaped}"]`) ?? root.querySelector<HTMLElement>(`[name="${escaped}"]`);
    if (target) {
      target.scrollIntoView?.({ behavior: "smooth", block: "center" });
      return true;
    }
  }
  return false;
}

