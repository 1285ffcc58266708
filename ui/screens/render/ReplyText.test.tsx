import { act, render } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MarkdownBlock } from "./Markdown";
import { REVEAL_BUDGET_MS, ReplyText } from "./ReplyText";
import { splitMarkdownBlocks } from "./replyText";

// Line breaks between top-level elements are white space the page never shows.
const markup = (text: string) => renderToStaticMarkup(<MarkdownBlock text={text} />).replace(/>\n+</g, "><");
const whole = (text: string) => markup(text);
const inBlocks = (text: string) => splitMarkdownBlocks(text).map(markup).join("");

describe("splitMarkdownBlocks", () => {
  // Each text renders the same cut into blocks as in one piece.
  it.each([
    ["paragraphs and a heading", "First paragraph.\n\nSecond one\nwith two lines.\n\n## Heading\n\nAfter it."],
    ["a loose list stays one list", "- one\n\n- two\n\n  still two\n\n- three\n\nAfter the list."],
    ["an ordered list with a gap", "1. first\n\n2. second\n\nDone."],
    ["a fence with blank lines inside", "Before.\n\n```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\nAfter."],
    ["a tilde fence that opens right after a paragraph", "Text\n~~~\n\nnot a block\n~~~\n\nEnd"],
    ["an indented code block over a blank line", "Intro.\n\n    code one\n\n    code two\n\nOutro."],
    ["a table between paragraphs", "Look:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThat is all."],
    ["blockquotes", "> quoted\n> more\n\n> another quote\n\nplain"],
    ["a footnote keeps the text whole", "A claim.[^1]\n\nMore text.\n\n[^1]: The source."],
    ["a link reference keeps the text whole", "See [the docs][d].\n\nLater.\n\n[d]: https://example.com"],
    ["raw HTML that spans a blank line", "<pre>\nkeep\n\nthis\n</pre>\n\nafter"],
    ["a rule and emphasis at line start", "Above.\n\n---\n\n*Emphasis* starts here.\n\n**Bold** too."],
    ["trailing and leading blank lines", "\n\nHello.\n\n\n\nWorld.\n\n"],
  ])("%s", (_name, text) => {
    expect(inBlocks(text)).toBe(whole(text));
  });

  it("cuts at paragraph starts and never inside a fence", () => {
    expect(splitMarkdownBlocks("a\n\nb\n\n```\nc\n\nd\n```\n\n- e\n\n- f")).toEqual(["a", "b", "```\nc\n\nd\n```\n\n- e\n\n- f"]);
    expect(splitMarkdownBlocks("")).toEqual([]);
  });
});

describe("ReplyText", () => {
  it("shows a growing reply as the whole text would, charts included", () => {
    const chart = '```chart\n{"type":"bar","data":[{"label":"a","value":1}]}\n```';
    const text = `Intro.\n\n${chart}\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nEnd.`;
    const { container, rerender } = render(<ReplyText text={text.slice(0, 30)} streaming />);
    rerender(<ReplyText text={text} streaming />);
    const streamed = container.innerHTML;
    rerender(<ReplyText text={text} />);
    expect(container.innerHTML).toBe(streamed);
    const md = container.querySelectorAll(".reply-text > .md");
    expect(md).toHaveLength(2);
    expect(md[1].querySelector("table")).not.toBeNull();
    expect(container.querySelector(".reply-text > :not(.md)")).not.toBeNull();
  });

  describe("a long reply arriving at once", () => {
    afterEach(() => {
      vi.useRealTimers();
      vi.restoreAllMocks();
    });
    const paragraphs = Array.from({ length: 40 }, (_, i) => `Paragraph ${i} with **some** words.`);
    const text = paragraphs.join("\n\n");
    const shownParagraphs = (root: HTMLElement) => root.querySelectorAll(".md > p").length;

    /** A clock on which every look costs a third of the budget, as if each block took that long. */
    const slowClock = () => {
      let t = 0;
      vi.spyOn(performance, "now").mockImplementation(() => (t += REVEAL_BUDGET_MS / 3));
    };

    it.each([
      ["streams in", true],
      ["comes with the end of the turn", false],
    ])("is shown a part per task when it %s, then whole, as the finished text would be", (_name, streaming) => {
      vi.useFakeTimers();
      slowClock();
      const { container, rerender } = render(<ReplyText text={paragraphs[0]} streaming />);
      rerender(<ReplyText text={text} streaming={streaming} />);
      const first = shownParagraphs(container);
      expect(first).toBeGreaterThan(0);
      expect(first).toBeLessThan(10);
      expect(container.querySelector("[data-revealing]")).not.toBeNull();
      // The turn ends while the reply is still being revealed: the rest still comes a part at a time.
      rerender(<ReplyText text={text} />);
      expect(shownParagraphs(container)).toBeLessThan(20);
      for (let i = 0; i < 40 && container.querySelector("[data-revealing]"); i++) {
        act(() => {
          vi.advanceTimersByTime(1);
        });
      }
      expect(container.querySelector("[data-revealing]")).toBeNull();
      const whole = render(<ReplyText text={text} />).container;
      expect(container.innerHTML).toBe(whole.innerHTML);
      expect(shownParagraphs(container)).toBe(40);
    });

    it("is laid out at once when it is shown finished", () => {
      slowClock();
      const { container } = render(<ReplyText text={text} />);
      expect(shownParagraphs(container)).toBe(40);
      expect(container.querySelector("[data-revealing]")).toBeNull();
    });
  });

  it("holds back a half-written table row only at the end of a streaming reply", () => {
    const { container } = render(<ReplyText text={"Rows:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3"} streaming />);
    expect([...container.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["1", "2"]);
  });
});
