// What the browser test modules share: waiting, asserting, agents the daemon
// runs, and opening an agent's chat. Not a test module itself (no TESTS).

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/** Polls `fn` until it returns something truthy, which is returned; its last error names the wait that timed out. */
export async function waitUntil(fn, what, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ""}`);
}

/** Makes sure the daemon has the agent and runs it. */
export async function ensureAgent(t, slug, name, emoji = "🤖") {
  const agents = await t.daemon.request("GET", "/agents");
  if (!agents.some((a) => a.slug === slug)) await t.daemon.request("POST", "/agents", { slug, name, emoji });
  const status = await t.daemon.request("GET", `/agents/${slug}/status`);
  if (status?.status !== "running") await t.daemon.request("POST", `/agents/${slug}/start`);
  await waitUntil(async () => (await t.daemon.request("GET", `/agents/${slug}/status`))?.status === "running", `${slug} running`);
}

/** Opens the app on a running agent's chat (made and started first when needed), with its message box ready. */
export async function openAgent(t, slug, name) {
  const { page } = t;
  await ensureAgent(t, slug, name);
  await page.goto(`${t.origin}/home/`);
  await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
  await page.click(`[data-agent-row="${slug}"] .agent-row-btn`);
  await page.waitForSelector(`[data-chat-header] .chat-header-name:text-is("${name}")`);
  await page.waitForSelector('[data-composer="agent"] [data-composer-input]:not([disabled])', { timeout: 20_000 });
}

export async function send(page, text) {
  await page.fill("[data-composer-input]", text);
  await page.press("[data-composer-input]", "Enter");
}

/** The newest assistant message once it has finished streaming and holds `needle`. */
export async function finishedReply(page, needle, timeoutMs = 20_000) {
  const handle = await page.waitForFunction(
    (n) => {
      const all = [...document.querySelectorAll('[data-chat-view] [data-message-role="assistant"]')];
      const last = all[all.length - 1];
      return last && last.getAttribute("data-streaming") === "false" && last.textContent.includes(n) ? last : null;
    },
    needle,
    { timeout: timeoutMs },
  );
  return handle.asElement();
}

/** Waits until the reply that is still streaming shows `text`. */
export async function streamingReplyShows(page, text, timeoutMs = 20_000) {
  await page.waitForFunction(
    (needle) => {
      const m = document.querySelector('[data-message-role="assistant"][data-streaming="true"]');
      return m && m.textContent.includes(needle);
    },
    text,
    { timeout: timeoutMs },
  );
}

/** Opens the app's main screen (agents made and started first) and waits for the frame. */
export async function openApp(t, agents) {
  for (const [slug, name] of agents) await ensureAgent(t, slug, name);
  await t.page.goto(`${t.origin}/home/`);
  await t.page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
}

/** The text of every element matching `selector`, in page order. */
export async function texts(page, selector) {
  return page.$$eval(selector, (els) => els.map((e) => e.textContent ?? ""));
}

/** Opens the settings window from the sidebar on the application tab `key`. */
export async function openSettingsTab(page, key) {
  if (!(await page.$("[data-settings-window]"))) await page.click('.foot-btn[title="Settings"]');
  await page.click(`[data-settings-nav="${key}"]`);
  await page.waitForSelector(`[data-settings-window][data-settings-tab="${key}"]`);
}
