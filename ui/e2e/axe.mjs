// The accessibility check of the browser suite: axe-core, loaded into the page
// under test, over the WCAG 2.1 A and AA rules, in the dark and the light
// theme. Not a test module (no TESTS).

import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
let source = null;

const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
/** What fails the check; moderate and minor findings are listed in the log. */
const BLOCKING = new Set(["serious", "critical"]);
const THEMES = [
  ["dark", "vulcan"],
  ["light", "light"],
];

/** Runs axe over the page (or the elements matching `include`) and returns its violations. */
export async function axeViolations(page, { include } = {}) {
  source ??= await readFile(require.resolve("axe-core/axe.min.js"), "utf8");
  // Evaluated through the browser's debugging protocol, which the page's content policy does not govern.
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(source);
  return page.evaluate(
    async ([tags, selector]) => {
      // Colours are measured at rest: every transition and animation ends at once.
      if (!window.__axeStill) {
        const still = new CSSStyleSheet();
        still.replaceSync("*, *::before, *::after { transition-duration: 0s !important; transition-delay: 0s !important; animation-duration: 0s !important; animation-delay: 0s !important; }");
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, still];
        window.__axeStill = true;
      }
      const context = selector ? { include: [...document.querySelectorAll(selector)].map((el) => el) } : document;
      const result = await window.axe.run(context, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
      return result.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${(n.failureSummary ?? "").split("\n").slice(1).join(" ").trim()}`),
      }));
    },
    [TAGS, include ?? null],
  );
}

/** Shows the page in a colour scheme (the app follows the desktop's) and waits for its theme. */
export async function showScheme(page, scheme, theme) {
  await page.emulateMedia({ colorScheme: scheme });
  await page.waitForFunction((want) => document.documentElement.getAttribute("data-theme") === want, theme, { timeout: 5_000 });
}

/**
 * Checks one screen in both themes: any serious or critical violation fails
 * with the elements it names. The page is left in the dark theme.
 */
export async function checkScreen(page, label, { include } = {}) {
  const lines = [];
  const blocking = [];
  try {
    for (const [scheme, theme] of THEMES) {
      await showScheme(page, scheme, theme);
      const found = await axeViolations(page, { include });
      const serious = found.filter((v) => BLOCKING.has(v.impact));
      blocking.push(...serious.map((v) => `${theme}: [${v.impact}] ${v.id}: ${v.help}\n       ${v.nodes.slice(0, 8).join("\n       ")}`));
      const others = found.filter((v) => !BLOCKING.has(v.impact)).map((v) => `${v.id} (${v.impact})`);
      lines.push(`${theme} ${serious.length} serious or critical${others.length ? `, also ${others.join(", ")}` : ""}`);
    }
  } finally {
    await showScheme(page, "dark", "vulcan").catch(() => {});
  }
  console.log(`     axe ${label}: ${lines.join("; ")}`);
  if (blocking.length > 0) throw new Error(`axe found on ${label}:\n     ${blocking.join("\n     ")}`);
}
