import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "../..");

function styleSheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    if (entry.name === "node_modules" || entry.name.startsWith(".")) return [];
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return styleSheets(path);
    return entry.name.endsWith(".css") ? [path] : [];
  });
}

describe("the page's style sheets", () => {
  it("leave scrollbars to the ::-webkit-scrollbar rules", () => {
    // scrollbar-width or scrollbar-color hands a scroller to WebKitGTK's overlay
    // scrollbars, whose fade after every scroll redraws the window for seconds.
    const sheets = styleSheets(uiDir).map((sheet) => ({ sheet, text: readFileSync(sheet, "utf8") }));
    expect(sheets.length).toBeGreaterThan(5);
    const offending = sheets.flatMap(({ sheet, text }) =>
      text
        .split("\n")
        .map((line, index) => ({ line, at: `${relative(uiDir, sheet)}:${index + 1}` }))
        .filter(({ line }) => /^\s*scrollbar-(width|color)\s*:/.test(line))
        .map(({ at }) => at),
    );
    expect(offending).toEqual([]);
    expect(sheets.some(({ text }) => text.includes("::-webkit-scrollbar-thumb"))).toBe(true);
  });
});
