import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./Markdown";

const html = (text: string, flavour: "auto" | "gfm") => renderToStaticMarkup(<>{renderMarkdown(text, flavour)}</>);

describe("renderMarkdown", () => {
  // Text is parsed with the GitHub extensions only where it may hold one of their constructs:
  // every text renders as it does with the extensions always on.
  it.each([
    ["plain prose over two lines", "Plain words, with commas; and a second line.\nStill the same paragraph.", null],
    ["emphasis, code and a hard break", "Some **bold**, _italic_ and `code`.  \nA hard break before this.", null],
    ["headings, a list and a quote", "# Title\n\nSetext\n===\n\n- one\n- two\n\n1) first\n\n> quoted", null],
    ["fences, indented code and a rule", "```js\nconst a = b | c;\n```\n\n    indented\n\n***", null],
    ["escapes, entities and raw HTML", "5 \\* 3 &amp; &copy; <b>raw</b>", null],
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |", "table"],
    ["a strikethrough", "This is ~~gone~~ and ~this~ too.", "del"],
    ["a bare www address", "Read www.example.com today.", "a[href='http://www.example.com']"],
    ["a bare web address", "Read https://example.com/a today.", "a[href='https://example.com/a']"],
    ["a bare e-mail address", "Write to ada@example.com soon.", "a[href='mailto:ada@example.com']"],
    ["a task list", "- [ ] to do\n- [x] done", "input[type='checkbox']"],
    ["a footnote", "A claim.[^1]\n\n[^1]: The source.", "a[data-footnote-ref]"],
  ])("%s", (_name, text, gfmElement) => {
    const auto = html(text, "auto");
    expect(auto).toBe(html(text, "gfm"));
    if (gfmElement) {
      const box = document.createElement("div");
      box.innerHTML = auto;
      expect(box.querySelector(gfmElement)).not.toBeNull();
    }
  });
});
