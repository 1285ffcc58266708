// Browser tests of rooms against the stand-in daemon: a group's room with two
// agents answering in turn, stopping a turn in it, a fresh chat for the
// group, and a room one agent opens with another appearing as a tab and streaming.

import { assert, ensureAgent, openAgent, openApp, send, texts, waitUntil } from "./helpers.mjs";

/** Makes the group (once) and returns it as the daemon lists it. */
async function ensureGroup(t, name, members) {
  for (const [slug, agentName] of members) await ensureAgent(t, slug, agentName);
  let groups = await t.daemon.request("GET", "/groups");
  if (!groups.some((g) => g.name === name)) {
    await t.daemon.request("POST", "/groups", { name, members: members.map(([slug]) => `agent:${slug}`) });
    groups = await t.daemon.request("GET", "/groups");
  }
  return groups.find((g) => g.name === name);
}

/** Opens the group's room from the sidebar, with its composer ready. */
async function openGroup(t, group) {
  const { page } = t;
  await openApp(t, []);
  await page.click(`[data-group-row="${group.id}"] .agent-row-btn`);
  await page.waitForSelector(`[data-room-view="${group.room_id}"]`);
  await page.waitForSelector('[data-room-state="open"]', { timeout: 20_000 });
  await page.waitForSelector('[data-composer="group"] [data-composer-input]:not([disabled])');
}

async function sendToGroup(page, text) {
  await page.fill('[data-composer="group"] [data-composer-input]', text);
  await page.press('[data-composer="group"] [data-composer-input]', "Enter");
}

/** The senders of the room's lines, in order. */
const lineSenders = (page) =>
  page.$$eval("[data-room-view] [data-room-line]", (els) => els.map((e) => `${e.getAttribute("data-room-line")}:${e.querySelector(".msg-name")?.textContent ?? ""}`));

/** The room list poll's longest wait (ui/core/rooms/listPoll.ts). */
const ROOM_POLL_SLOWEST_MS = 30_000;

const MEMBERS = [
  ["ana", "Ana"],
  ["bo", "Bo"],
];

export const TESTS = [
  {
    name: "a group's message is answered by both agents in turn in the room view",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      const group = await ensureGroup(t, "Standup", MEMBERS);
      await openGroup(t, group);
      assert((await page.textContent("[data-chat-header] .chat-header-name")) === "Standup", "the header names the group");
      assert(await page.isVisible("text=Waiting for the first turn…"), "an empty room says it waits");
      assert((await page.$("[data-conversations]")) === null, "the conversations column steps aside for a group's room");
      assert((await page.getAttribute(`[data-group-row="${group.id}"]`, "data-lit")) === "true", "the group's row is lit");
      await sendToGroup(page, "morning, team");
      await waitUntil(async () => (await lineSenders(page)).length >= 3, "three lines in the room", 30_000);
      const senders = await lineSenders(page);
      assert(JSON.stringify(senders.slice(0, 3)) === JSON.stringify(["text:you", "text:Ana", "text:Bo"]), `the lines in order: ${senders}`);
      assert((await page.$$('[data-room-view] [data-testid="room-line-time"]')).length >= 3, "every line shows its time");
      await waitUntil(async () => (await page.$("[data-room-turn]")) === null, "no turn in flight after both answered");
      await t.shot("group-room");
    },
  },
  {
    name: "stopping a group's turn mid-reply says so in the room",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      const group = await ensureGroup(t, "Standup", MEMBERS);
      await openGroup(t, group);
      await sendToGroup(page, "@ana demo slow");
      await page.waitForSelector('[data-room-turn="agent:ana"]', { timeout: 20_000 });
      await page.waitForSelector('[data-room-state="speaking"]');
      await page.click("[data-room-stop]");
      await page.click('[data-confirm-dialog] button:has-text("Stop turns")');
      await page.waitForSelector('[data-room-line="system"]:has-text("Stopped by you.")', { timeout: 20_000 });
      await waitUntil(async () => (await page.$("[data-room-turn]")) === null, "the turn is gone");
      assert(await page.isDisabled("[data-room-stop]"), "nothing left to stop");
    },
  },
  {
    name: "a group's new chat starts an empty room and keeps the group",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      const group = await ensureGroup(t, "Standup", MEMBERS);
      await openGroup(t, group);
      await page.click("[data-room-new-chat]");
      await page.click('[data-confirm-dialog] button:has-text("New Chat")');
      await waitUntil(async () => (await t.daemon.request("GET", "/groups")).find((g) => g.id === group.id)?.room_id !== group.room_id, "a new room for the group");
      const fresh = (await t.daemon.request("GET", "/groups")).find((g) => g.id === group.id);
      await page.waitForSelector(`[data-room-view="${fresh.room_id}"] [data-room-empty]`);
      await page.waitForSelector('[data-room-state="open"]', { timeout: 20_000 });
      const old = await t.daemon.request("GET", `/conversations/${group.room_id}`);
      assert(old.status === "closed", "the old room ended");
      await sendToGroup(page, "@bo fresh start");
      await page.waitForSelector('[data-room-line="text"] .msg-name:text-is("Bo")', { timeout: 30_000 });
    },
  },
  {
    name: "a room one agent opens with another appears as a tab, ends, and is dismissed",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ana", "Ana");
      await ensureAgent(t, "bo", "Bo");
      // Both allow agent-to-agent conversations, and Ana may start one with Bo.
      await t.daemon.request("PATCH", "/agents/ana/config", { inter_agent: { enabled: true, can_initiate_with: ["agent:bo"] } });
      await t.daemon.request("PATCH", "/agents/bo/config", { inter_agent: { enabled: true } });
      // The demo room is over in about two seconds, quicker than the room list poll comes round:
      // the page's clock lets the test bring the next poll forward once the room is running.
      await page.clock.install();
      await openAgent(t, "ana", "Ana");
      await send(page, "demo plan");
      await waitUntil(async () => (await t.daemon.request("GET", "/conversations")).some((r) => r.kind === "agents" && r.status === "open"), "the daemon lists the agents' room", 30_000);
      await page.clock.fastForward(ROOM_POLL_SLOWEST_MS);
      const tab = await page.waitForSelector("[data-room-tab]", { timeout: 10_000 });
      const roomId = await tab.getAttribute("data-room-tab");
      await page.click(`[data-room-tab="${roomId}"] .room-tab-open`);
      await page.waitForSelector(`[data-room-view="${roomId}"]`);
      assert((await page.getAttribute(`[data-room-tab="${roomId}"]`, "data-active")) === "true", "the tab is the active one");
      // While it runs, the header says an agent is speaking and that agent's turn shows its
      // reply streaming in, both at the same moment.
      await page.waitForFunction(
        (id) =>
          document.querySelector(`[data-room-header="${id}"] [data-room-state="speaking"]`) !== null &&
          document.querySelector(`[data-room-view="${id}"] [data-room-turn] [data-live-output="streaming"]`) !== null,
        roomId,
        { timeout: 10_000, polling: 50 },
      );
      await page.waitForSelector('[data-room-line="system"]:has-text("opened this room")', { timeout: 20_000 });
      // The two agents speak one after the other, and the room ends with its outcome.
      await page.waitForSelector('[data-room-state="closed"]', { timeout: 30_000 });
      const senders = await lineSenders(page);
      assert(senders.includes("text:Bo") && senders.includes("text:Ana"), `both agents spoke: ${senders}`);
      assert((await page.textContent("[data-room-header]")).includes("Ended — reported"), "the header says how it ended");
      assert((await page.$("[data-room-empty]")) === null, "the room has lines");
      assert((await page.$('[data-composer]')) === null, "a room between agents has no composer");
      await page.click(`[aria-label="Dismiss room ${roomId}"]`);
      await waitUntil(async () => (await page.$(`[data-room-tab="${roomId}"]`)) === null, "the tab is gone");
      await page.waitForSelector('[data-composer="agent"]');
      // It stays dismissed while the page lives, though the daemon still lists it.
      await page.waitForTimeout(3_500);
      assert((await page.$(`[data-room-tab="${roomId}"]`)) === null, "the dismissed room does not come back");
      assert((await texts(page, "[data-room-tab]")).length === 0, "no tabs are left");
    },
  },
];
