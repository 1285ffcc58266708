// The app benchmark's page side: the body of an async function that runs after every completed
// load (the test-hooks shell binds `label`; app_chromium.mjs does the same in Chromium) with
// `BENCH` set before it: {scenario, ...settings}. Times are wall-clock milliseconds
// (performance.timeOrigin + performance.now()) so the driver can set them beside its own.
// Nothing keeps running once the function has returned, so idle figures taken after it are
// the app's own; the exceptions are single timers that load the page again when asked to.
if (label !== "main" || !BENCH.origins.includes(location.origin)) return { skipped: location.href };

const now = () => performance.timeOrigin + performance.now();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];

/** Polls `test` once a frame; resolves with the time it first held. */
async function until(test, what, timeoutMs = 30_000) {
  const deadline = now() + timeoutMs;
  while (now() < deadline) {
    if (test()) return now();
    await Promise.race([frame(), pause(50)]);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
}

/** What the screen shows, with the marks of a state that is not the real one. */
function screenState() {
  if ($("[data-recovery-screen]")) return { kind: "recovery" };
  if ($("[data-onboarding]")) return { kind: "onboarding" };
  const frameEl = $("[data-app-frame]");
  if (frameEl) {
    const rows = $$("[data-agent-row]").length;
    const name = $("[data-chat-header] .chat-header-name")?.textContent ?? null;
    const status = $("[data-header-status]")?.getAttribute("data-header-status") ?? null;
    const wrong = [];
    if (rows === 0) wrong.push("empty sidebar");
    if (status === "disconnected") wrong.push(`header "${name}" says Disconnected`);
    else if (name === "Agent") wrong.push('header names "Agent"');
    return { kind: rows > 0 ? "main" : "main-placeholder", rows, name, status, wrong };
  }
  if ($("[data-root-loading]")) return { kind: "loading", text: $("[data-root-loading]").textContent };
  const text = (document.body?.innerText ?? "").trim();
  return { kind: text ? "other" : "blank", text: text.slice(0, 80) };
}

const FIRST_SCREENS = new Set(["main", "onboarding", "recovery"]);

/**
 * Follows the screen from now until the first real screen has been rendered, and `extraMs`
 * longer: every change of what the page shows, with its time, and the animation frames meanwhile
 * (the first real screen counts as rendered at the second frame that starts after it is in the
 * page). Which of these frames reached the X window the driver tells from the window's draws.
 */
async function followStartup(extraMs) {
  const states = [];
  const note = () => {
    const state = screenState();
    const key = JSON.stringify(state);
    if (states.length === 0 || states[states.length - 1].key !== key) states.push({ at: now(), key, ...state });
  };
  note();
  const observer = new MutationObserver(note);
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const frames = [];
  let following = true;
  const tick = () => {
    frames.push(now());
    if (following) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    await until(() => states.some((s) => FIRST_SCREENS.has(s.kind)), "the first real screen");
    const firstAt = states.find((s) => FIRST_SCREENS.has(s.kind)).at;
    await until(() => frames.filter((f) => f > firstAt).length >= 2, "two frames after the first real screen");
    const paintedAt = frames.filter((f) => f > firstAt)[1];
    await pause(extraMs);
    const stalls = frames.slice(1).map((f, i) => ({ at: frames[i], gap: f - frames[i] })).filter((g) => g.gap > 100);
    // A state the page held across no frame was never painted, however wrong it was.
    const shown = states.map(({ key, ...s }, i) => {
      const until = states[i + 1]?.at ?? now();
      return { ...s, until, frames: frames.filter((f) => f >= s.at && f < until).length };
    });
    return { firstAt, paintedAt, states: shown, frameStalls: stalls, frames };
  } finally {
    following = false;
    observer.disconnect();
  }
}

function navigationTimes() {
  const nav = performance.getEntriesByType("navigation")[0];
  const paint = Object.fromEntries(performance.getEntriesByType("paint").map((p) => [p.name, performance.timeOrigin + p.startTime]));
  return {
    timeOrigin: performance.timeOrigin,
    responseEnd: nav ? performance.timeOrigin + nav.responseEnd : null,
    domContentLoaded: nav ? performance.timeOrigin + nav.domContentLoadedEventEnd : null,
    loadEnd: nav ? performance.timeOrigin + nav.loadEventEnd : null,
    firstContentfulPaint: paint["first-contentful-paint"] ?? null,
  };
}

async function openAgent(slug) {
  await until(() => $(`[data-agent-row="${slug}"] .agent-row-btn`), `the sidebar row of ${slug}`);
  $(`[data-agent-row="${slug}"] .agent-row-btn`).click();
  await until(() => $('[data-composer="agent"] [data-composer-input]:not([disabled])') && $("[data-header-status]")?.getAttribute("data-header-status") !== "disconnected",
    `the chat of ${slug}, connected`);
  return $('[data-composer="agent"] [data-composer-input]');
}

/** Types `text` into the message box as an input event would, then presses Enter. */
async function send(box, text) {
  box.focus();
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
  await frame();
  // A key press reaches the page in a task of its own. Pressed from inside a frame's callbacks,
  // the page's work for it and the drawing of that frame would count as one task.
  await new Promise((resolve) => setTimeout(resolve, 0));
  box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true, cancelable: true }));
}

const streamingReply = () => $('[data-message-role="assistant"][data-streaming="true"]');
// A reply that ended while it was still being put on the page is not shown whole yet.
const revealing = () => $('[data-message-role="assistant"] [data-revealing]');
// The chat keeps only what is near the screen in the page, so replies are told apart by the
// id of the newest one, not counted.
const lastReply = () => $$('[data-message-role="assistant"]').at(-1)?.getAttribute("data-message-id") ?? null;

/**
 * The gaps between animation frames while a reply streams, the first from Enter to the frame
 * after it, and (where the engine reports them, as Chromium does) the long tasks: a frame that
 * comes late is a window that could not draw.
 */
async function watchStreaming(box, text) {
  const before = lastReply();
  const longTasks = [];
  let observer = null;
  if (PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
    observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
    observer.observe({ type: "longtask" });
  }
  const gaps = [];
  let firstPieceAt = null;
  let doneAt = null;
  // The reply is seen arriving by every change of the page, not only at animation frames: a
  // reply that came and ended within one late frame still counts as streamed.
  const arrival = new MutationObserver(() => {
    if (firstPieceAt !== null || !streamingReply()) return;
    firstPieceAt = now();
    arrival.disconnect();
  });
  arrival.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-streaming"] });
  // The main thread's tasks as a zero-delay timer sees them: it runs again as soon as the task
  // before it ends, so a wait between two runs is a task that held the page (engines without
  // long-task reports included).
  const tasks = [];
  const longStarts = [];
  let probing = true;
  let probedAt = performance.now();
  const probe = () => {
    const t = performance.now();
    tasks.push(t - probedAt);
    if (t - probedAt > 50) longStarts.push([probedAt, t - probedAt]);
    probedAt = t;
    if (probing) setTimeout(probe, 0);
  };
  setTimeout(probe, 0);
  const sentAt = now();
  await send(box, text);
  await new Promise((resolve) => {
    let last = performance.now();
    const tick = (t) => {
      gaps.push(t - last);
      last = t;
      const streaming = streamingReply();
      if (streaming && firstPieceAt === null) firstPieceAt = now();
      if (!streaming && !revealing() && lastReply() !== before && firstPieceAt !== null) {
        doneAt = now();
        resolve();
        return;
      }
      if (now() - sentAt > BENCH.streamTimeoutMs) {
        resolve();
        return;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  observer?.disconnect();
  arrival.disconnect();
  probing = false;
  const over = gaps.filter((g) => g > 50);
  return {
    sentAt,
    firstPieceAt,
    doneAt,
    frames: gaps.length,
    longestFrameGap: gaps.length ? Math.max(...gaps) : null,
    frameGapsOver50: over.length,
    timeInGapsOver50: over.reduce((a, b) => a + b, 0),
    mainThreadTasks: {
      longest: Math.max(0, ...tasks),
      over50: tasks.filter((d) => d > 50).length,
      // Each task over 50 ms: when it began, in ms from Enter, and how long it held the page.
      over50At: longStarts.map(([t, d]) => `${Math.round(performance.timeOrigin + t - sentAt)}+${Math.round(d)}`),
    },
    longTasks: observer ? { count: longTasks.length, longest: longTasks.length ? Math.max(...longTasks) : 0, over50: longTasks.filter((d) => d > 50).length } : null,
    replyChars: $$('[data-message-role="assistant"]').at(-1)?.textContent.length ?? 0,
  };
}

// ---------------------------------------------------------------- scenarios

async function startup() {
  const kept = sessionStorage.getItem("bench-focus-log");
  if (kept !== null) return { focusLog: JSON.parse(kept), hasFocus: document.hasFocus() };
  const startedAt = now();
  const follow = await followStartup(BENCH.watchAfterMs);
  if (BENCH.reloadAfterMs) {
    // Two listeners and one timer: nothing runs while the window idles. The page notes where the
    // focus went and, once the driver's idle windows are over, loads again to hand the note over.
    sessionStorage.setItem("bench-focus-log", "[]");
    const log = (kind) => {
      const entries = JSON.parse(sessionStorage.getItem("bench-focus-log"));
      entries.push([kind, now()]);
      sessionStorage.setItem("bench-focus-log", JSON.stringify(entries));
    };
    window.addEventListener("focus", () => log("focus"));
    window.addEventListener("blur", () => log("blur"));
    setTimeout(() => location.reload(), BENCH.reloadAfterMs);
  }
  return {
    startedAt,
    ...navigationTimes(),
    ...follow,
    chatEmpty: !!$("[data-chat-empty]"),
    hasFocus: document.hasFocus(),
    activeAgent: $('[data-agent-row][data-lit="true"]')?.getAttribute("data-agent-row") ?? null,
  };
}

async function stream() {
  await until(() => screenState().kind === "main", "the main screen");
  const box = await openAgent(BENCH.agent);
  await pause(BENCH.settleMs);
  const result = await watchStreaming(box, `demo tokens ${BENCH.tokens}`);
  box.focus();
  return { ...result, hasFocus: document.hasFocus(), composerFocused: document.activeElement === box };
}

async function memory() {
  await until(() => screenState().kind === "main", "the main screen");
  const box = await openAgent(BENCH.agent);
  await pause(BENCH.settleMs);
  const firstSendAt = now();
  const turns = [];
  for (let i = 0; i < BENCH.replies; i++) {
    const before = lastReply();
    const sentAt = now();
    await send(box, `demo tokens ${BENCH.tokens}`);
    await until(() => lastReply() !== before && !streamingReply() && !revealing(), `reply ${i + 1}`, BENCH.streamTimeoutMs);
    turns.push(now() - sentAt);
    await pause(BENCH.gapMs);
  }
  return { firstSendAt, lastDoneAt: now(), turns, messages: $$("[data-message]").length };
}

/** The last message of the chat on screen, inside the chat's visible area. */
function lastMessageVisible(marker) {
  const view = $("[data-chat-view]");
  const last = $$("[data-chat-view] [data-message]").at(-1);
  if (!view || !last || !last.textContent.includes(marker)) return false;
  const v = view.getBoundingClientRect();
  const r = last.getBoundingClientRect();
  return r.height > 0 && r.top < v.bottom && r.bottom > v.top;
}

/**
 * Opens a long desktop chat from another agent's chat, once per page load. The chat is made the
 * agent's open chat in the saved state and its messages are left out, so that opening it asks
 * the daemon for its latest page, as after a restart; then the page is loaded again.
 */
async function history() {
  const runs = JSON.parse(sessionStorage.getItem("bench-history") ?? "[]");
  await until(() => screenState().kind === "main", "the main screen");
  const deskKey = `${BENCH.agent}::${BENCH.session}`;
  const saved = JSON.parse(localStorage.getItem("quor-desktop") ?? "null");
  const ready = saved?.state?.activeChatByAgent?.[BENCH.agent] === deskKey && !saved.state.agentMessages?.[deskKey]
    && $(`[data-agent-row="${BENCH.other}"][data-lit="true"]`);
  let outcome = null;
  if (ready && runs.length < BENCH.opens) {
    await pause(BENCH.settleMs);
    performance.clearResourceTimings();
    const clickedAt = now();
    const marks = {};
    const mark = (name, test) => {
      if (!(name in marks) && test()) marks[name] = now() - clickedAt;
    };
    $(`[data-agent-row="${BENCH.agent}"] .agent-row-btn`).click();
    const visibleAt = await until(() => {
      mark("header", () => $("[data-chat-header] .chat-header-name")?.textContent === BENCH.agentName);
      mark("firstMessage", () => $("[data-chat-view] [data-message]"));
      mark("lastInPage", () => $$("[data-chat-view] [data-message]").at(-1)?.textContent.includes(BENCH.marker));
      return lastMessageVisible(BENCH.marker);
    }, "the last message of the long chat");
    await frame();
    const daemonRequests = performance.getEntriesByType("resource")
      .filter((e) => e.name.startsWith("http://127.0.0.1:9410/"))
      .map((e) => ({ path: new URL(e.name).pathname, start: performance.timeOrigin + e.startTime - clickedAt, ms: e.duration }));
    const request = daemonRequests.find((r) => r.path.includes("/lcm/conversations/"));
    outcome = { clickedAt, visibleAt, paintedAt: now(), marks, shown: $$("[data-chat-view] [data-message]").length,
                historyRequestMs: request ? request.ms : null, daemonRequests };
    runs.push(outcome);
    sessionStorage.setItem("bench-history", JSON.stringify(runs));
    await pause(BENCH.settleMs);
  }
  if (runs.length >= BENCH.opens) return { done: true, runs };
  // The saved state the next load starts from; anything the page saves before it goes is waited out.
  await pause(1500);
  const state = JSON.parse(localStorage.getItem("quor-desktop") ?? "null") ?? { state: {}, version: 1 };
  state.state.activeAgentId = BENCH.other;
  state.state.activeChatByAgent = { ...(state.state.activeChatByAgent ?? {}), [BENCH.agent]: deskKey };
  if (state.state.agentMessages) delete state.state.agentMessages[deskKey];
  localStorage.setItem("quor-desktop", JSON.stringify(state));
  setTimeout(() => location.reload(), 100);
  return { done: false, reloading: true, measured: outcome };
}

/**
 * The daemon dies under an open chat. The first load opens the chat and returns at once, so the
 * driver knows when to kill the daemon; a watcher then notes when the chat dropped, when the
 * engine notice showed and when the chat was connected again (and whether anything offered to
 * start the agent meanwhile), and loads the page again to hand the note over.
 */
async function restart() {
  const kept = sessionStorage.getItem("bench-restart");
  if (kept !== null) {
    sessionStorage.removeItem("bench-restart");
    return JSON.parse(kept);
  }
  await until(() => screenState().kind === "main", "the main screen");
  await openAgent(BENCH.agent);
  const connected = () => ["idle", "working", "waiting"].includes($("[data-header-status]")?.getAttribute("data-header-status"));
  await until(connected, "the chat connected");
  const note = { readyAt: now(), lostAt: null, noticeAt: null, notice: null, backAt: null, startOffered: false, gatePanel: false };
  const watcher = setInterval(() => {
    const t = now();
    if (note.lostAt === null) {
      if (!connected()) note.lostAt = t;
      return;
    }
    const notice = $("[data-engine-notice]");
    if (notice && note.noticeAt === null) {
      note.noticeAt = t;
      note.notice = notice.textContent.trim();
    }
    if ($("[data-gate-panel]")) note.gatePanel = true;
    if ($$("button").some((b) => /^Start /.test(b.textContent.trim()))) note.startOffered = true;
    const done = connected() && !notice;
    if (done || t - note.lostAt > BENCH.backTimeoutMs) {
      if (done) note.backAt = t;
      clearInterval(watcher);
      sessionStorage.setItem("bench-restart", JSON.stringify(note));
      location.reload();
    }
  }, 10);
  return { ready: true, readyAt: note.readyAt };
}

/** Puts the app on one screen and leaves it there for the driver's idle windows. */
async function screen() {
  const kinds = { onboarding: "onboarding", recovery: "recovery", settings: "main", room: "main", working: "main", "working-settings": "main" };
  await until(() => screenState().kind === kinds[BENCH.screen], `the ${kinds[BENCH.screen]} screen`, 90_000);
  if (BENCH.screen === "working" || BENCH.screen === "working-settings") {
    // A step that runs for an hour with nothing to show: the agent at work, the page quiet.
    const box = await openAgent(BENCH.agent);
    await send(box, "demo long 3600");
    await until(() => $('[data-work-group][data-status="running"]'), "the running step");
    box.focus();
  }
  if (BENCH.screen === "settings" || BENCH.screen === "working-settings") {
    $('.foot-btn[title="Settings"]').click();
    await until(() => $("[data-settings-window]"), "the settings window");
  } else if (BENCH.screen === "room") {
    await until(() => $("[data-group-row] .agent-row-btn"), "the group in the sidebar");
    $("[data-group-row] .agent-row-btn").click();
    await until(() => $('[data-room-state="open"]'), "the group's room open");
  }
  return { screen: BENCH.screen, at: now(), hasFocus: document.hasFocus(), focused: document.activeElement?.tagName ?? null };
}

/**
 * The palette as a user meets it: the driver presses Ctrl+K and types the query with real key
 * presses into the window, then Escape, `BENCH.runs` times. Measured from the key press (its
 * event time) to the palette's box taking the keyboard, and from the last key of the query to the
 * palette showing the answer to the whole query (its list no longer busy): the moment that change
 * reached the document, and the frame after it. On the way, where the time went: the key's input
 * event, the request for the last text (sent, its headers back, its body read), and every
 * request for the texts typed before it, and the intervals between the frames that started while
 * the query was typed. The driver sets these beside the window's own draws.
 * `BENCH.styles` ({name: style sheet}) compares variants of the look in the same window: run i
 * gets the app as built when i mod (variants + 1) is 0, else that variant's style sheet on top.
 */
async function search() {
  await until(() => screenState().kind === "main", "the main screen");
  const runs = [];
  let run = null;
  const fresh = () => ({ pressed: null, firstKey: null, lastKey: null, input: null, requests: [], answered: null, laidOut: null,
    frameStart: null, frameEnd: null, tasks: [], frames: [], mutations: [] });
  run = fresh();
  const onKey = (e) => {
    const at = performance.timeOrigin + e.timeStamp;
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "k") run.pressed = at;
    else if (e.key.length === 1 && document.activeElement?.matches?.("[data-search-input]")) {
      run.firstKey ??= at;
      run.lastKey = at;
    }
  };
  const onInput = (e) => {
    if (e.target?.matches?.("[data-search-input]")) run.input = now();
  };
  // The page's requests as the app sends them, timed from the page's side.
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    const url = typeof input === "string" ? input : input.url;
    if (!url.includes("/search?")) return realFetch.call(this, input, init);
    const request = { q: new URL(url).searchParams.get("q"), sent: now(), headers: null, body: null, failed: false };
    run.requests.push(request);
    return realFetch.call(this, input, init).then(
      (response) => {
        request.headers = now();
        const text = response.text.bind(response);
        response.text = () => text().then((body) => {
          request.body = now();
          return body;
        });
        return response;
      },
      (error) => {
        request.failed = true;
        throw error;
      },
    );
  };
  // The answer reaches the document in the task that commits it: a mutation record sees it there.
  const answered = () =>
    $("[data-search-input]")?.value === BENCH.query && $$("[data-search-result]").length > 0
    && $("[data-search-results]")?.getAttribute("aria-busy") !== "true";
  // The answer's own style and layout, forced at once where it lands; then the frame that
  // draws it: when it starts, and when the page's work for it ends (a task queued from it).
  const watcher = new MutationObserver((records) => {
    if (probing) {
      const elementOf = (node) => (node.nodeType === 1 ? node : node.parentElement);
      const outside = records.filter((r) => !elementOf(r.target)?.closest("[data-search-palette]") && r.target !== document.body).length;
      run.mutations.push([Math.round(now()), records.length - outside, outside]);
    }
    if (run.lastKey === null || run.answered !== null || !run.requests.some((r) => r.q === BENCH.query) || !answered()) return;
    run.answered = now();
    document.body.getBoundingClientRect();
    run.laidOut = now();
    requestAnimationFrame(() => {
      run.frameStart = now();
      setTimeout(() => (run.frameEnd = now()), 0);
    });
  });
  // The main thread's tasks as a zero-delay timer sees them, from the palette opening to the
  // answer drawn: [start, length] of each over 8 ms.
  let probing = false;
  const frames = () => {
    run.frames.push(Math.round(now()));
    if (probing) requestAnimationFrame(frames);
  };
  const probe = (at) => {
    const t = now();
    if (t - at > 8) run.tasks.push([Math.round(at), Math.round(t - at)]);
    if (probing) setTimeout(probe, 0, now());
  };
  watcher.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("input", onInput, true);
  const variants = [["as built", ""], ...Object.entries(BENCH.styles ?? {})];
  const variantSheet = document.createElement("style");
  document.head.append(variantSheet);
  try {
    for (let i = 0; i < BENCH.runs; i++) {
      const [variant, sheet] = variants[i % variants.length];
      variantSheet.textContent = sheet;
      await until(() => run.pressed !== null, "Ctrl+K", 60_000);
      const opened = await until(() => document.activeElement?.matches?.("[data-search-input]"), "the palette's box");
      probing = true;
      setTimeout(probe, 0, now());
      requestAnimationFrame(frames);
      await until(() => run.frameEnd !== null, "the query's results", 30_000);
      probing = false;
      const last = run.requests.filter((r) => r.q === BENCH.query).at(-1) ?? null;
      const { tasks, pressed, requests, frames: frameTimes, mutations, ...times } = run;
      const after = (t) => t - Math.round(run.lastKey);
      const inside = (t, [at, length]) => t >= at && t <= at + length;
      const typing = frameTimes.filter((t) => t >= run.firstKey && t <= run.lastKey);
      runs.push({
        ...times, variant, typingFrameGaps: typing.slice(1).map((t, k) => t - typing[k]), opened: opened - pressed, count: $$("[data-search-result]").length,
        last, earlier: requests.filter((r) => r !== last),
        // The long tasks after the last key, as [ms after it, length].
        // Each with what it held: f a frame, p changes in the palette, o changes outside it, r a request's end.
        tasks: tasks.filter(([at, length]) => at + length > run.lastKey).map((task) => [
          after(task[0]), task[1],
          (frameTimes.some((t) => inside(t, task)) ? "f" : "")
          + (mutations.some(([t, p]) => p > 0 && inside(t, task)) ? "p" : "")
          + (mutations.some(([t, , o]) => o > 0 && inside(t, task)) ? "o" : "")
          + (requests.some((r) => r.headers && inside(r.headers, task)) ? "r" : ""),
        ]),
        outsideChanges: mutations.filter(([t, , o]) => o > 0 && t > run.lastKey - 1000).map(([t, , o]) => [after(t), o]),
      });
      await until(() => !$("[data-search-palette]"), "the palette closed", 30_000);
      run = fresh();
    }
  } finally {
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("input", onInput, true);
    watcher.disconnect();
    window.fetch = realFetch;
    variantSheet.remove();
  }
  return { done: true, runs };
}

const SCENARIOS = { startup, stream, memory, history, restart, screen, search };
return await SCENARIOS[BENCH.scenario]();
