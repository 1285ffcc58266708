// Temporary: screenshots for an audit pass (removed afterwards).
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function ensureAgent(t, slug, name, emoji = "🤖") {
  const agents = await t.daemon.request("GET", "/agents");
  if (!agents.some((a) => a.slug === slug)) await t.daemon.request("POST", "/agents", { slug, name, emoji });
  await t.daemon.request("POST", `/agents/${slug}/start`).catch(() => {});
}
export const TESTS = [
  {
    name: "audit screenshots",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ada", "Ada");
      await ensureAgent(t, "bo", "Bo", "📚");
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
      await page.click('[data-agent-row="ada"] .agent-row-btn');
      await page.waitForSelector('[data-composer-input]:not([disabled])', { timeout: 20_000 });
      await sleep(1500);
      const send = async (text) => {
        await page.fill("[data-composer-input]", text);
        await page.press("[data-composer-input]", "Enter");
      };
      await send("demo limit");
      await page.waitForSelector('[data-needs-you="limit"]', { timeout: 15_000 });
      await sleep(500);
      await t.shot("audit-limit-card");
      await page.click('[data-needs-you="limit"] button:has-text("Stop")');
      await sleep(1500);
      const md = [
        "Here is a table:",
        "",
        "| Name | Count |",
        "|---|---:|",
        "| apples | 1200 |",
        "| pears | 3 |",
        "",
        "```bash",
        "make build \\",
        "  -j2",
        "echo done",
        "```",
        "",
        "```chart",
        JSON.stringify({ type: "area", title: "Visits", colors: ["red"], data: [{ label: "Mon", value: 3 }, { label: "Tue", value: 9 }, { label: "Wed", value: 5 }] }),
        "```",
        "",
        "```chart",
        JSON.stringify({ type: "pie", title: "Share", data: [{ label: "A", value: 2 }, { label: "B", value: 1 }, { label: "C", value: 1 }] }),
        "```",
      ].join("\n");
      await send(md);
      await sleep(6000);
      await page.evaluate(() => document.querySelector("[data-chat-view]").scrollBy(0, -300));
      await sleep(800);
      await t.shot("audit-markdown");
      await page.evaluate(() => document.querySelector("[data-chat-view]").scrollTo(0, 1e6));
      await sleep(800);
      await t.shot("audit-markdown-end");
      await send("demo context");
      await sleep(4000);
      const heads = await page.$$("[data-work-group] .work-head");
      if (heads.length) await heads[heads.length - 1].click();
      await sleep(600);
      await t.shot("audit-context");
      await page.click('.foot-btn[title="New agent or group"]');
      await sleep(300);
      await t.shot("audit-new-menu");
      await page.click('[data-menu] button:has-text("New group")');
      await page.fill('[data-group-dialog] input.input', "Morning crew");
      await page.click('[data-group-dialog] .pick-row >> nth=0');
      await sleep(300);
      await t.shot("audit-group-dialog");
      await page.click('[data-group-dialog] button:has-text("Create group")');
      await sleep(1500);
      await page.click('[data-agent-row="bo"]', { button: "right" });
      await sleep(300);
      await t.shot("audit-agent-menu");
      await page.keyboard.press("Escape");
      await page.click('[data-group-row]', { button: "right" });
      await sleep(300);
      await t.shot("audit-group-menu");
      await page.keyboard.press("Escape");
      await page.setViewportSize({ width: 820, height: 650 });
      await sleep(800);
      await t.shot("audit-narrow");
    },
  },
];
