import { describe, expect, it } from "vitest";
import { combineOutcomes, yamlValueOf, AGENT_SECRET_KEYS } from "./agentSecrets";
import { setPaths } from "./configDoc";
import { checkHomeChat, checkId, idList, readTelegram, telegramChanges, withListenOnly } from "./telegram";
import { addEntry, crmLine, normaliseGroup, normaliseSender, readSidecar, readWhatsApp, restartAfterSave, senderError, sidecarChip } from "./whatsapp";

describe("WhatsApp senders", () => {
  it.each([
    ["+52 (1) 811-234-5678", "+5218112345678"],
    ["52 1 811 234 5678", "+5218112345678"],
    ["  +5218112345678\u0085", "+5218112345678"],
    ["\u001c+44 20\u00a0", "+4420"],
    ["PN:+1 555 0100", "+15550100"],
    ["pn: 5550100", "+5550100"],
    ["LID:123", "lid:123"],
    ["lid:74324610425026", "lid:74324610425026"],
    ["lid:12a", null],
    ["lid:", null],
    ["+52 81 abc", null],
    ["abc", null],
    ["", null],
    ["+", null],
    ["\ufeff+5255", null],
    ["٥٥٥", null],
  ])("%j is %j", (raw, stored) => expect(normaliseSender(raw)).toBe(stored));

  it("adds once, and says why when it cannot", () => {
    expect(addEntry(["+5218112345678"], "52 1 811 234 5678", normaliseSender, senderError)).toEqual({ ok: false, message: "+5218112345678 is already in the list." });
    expect(addEntry([], "+52 (1) 811", normaliseSender, senderError)).toEqual({ ok: true, list: ["+521811"], added: "+521811" });
    const refused = addEntry([], "hello", normaliseSender, senderError);
    expect(!refused.ok && refused.message).toContain('"hello" is not an identity the pairing gate can match.');
  });
});

describe("WhatsApp groups", () => {
  it.each([
    ["120363012345678901@g.us", "group:120363012345678901"],
    ["group:120363012345678901", "group:120363012345678901"],
    ["120363012345678901", "group:120363012345678901"],
    ["1203-1600", "group:1203-1600"],
    ["group:1203@g.us", null],
    ["group:abc", null],
    ["user@example.com", null],
  ])("%j is %j", (raw, stored) => expect(normaliseGroup(raw)).toBe(stored));
});

describe("WhatsApp settings", () => {
  it("falls back to the first offered transport and reads restarts from a save reply", () => {
    expect(readWhatsApp({ transport: "sidecar", transports: ["cloud"] }).transport).toBe("cloud");
    expect(readWhatsApp({}).sidecarManaged).toBe(true);
    expect(restartAfterSave({ changes: ["whatsapp.enabled (requires restart)"] })).toBe(true);
    expect(restartAfterSave({ restart_required: false, changes: ["whatsapp.enabled (requires restart)"] })).toBe(false);
    expect(restartAfterSave({ reload_failed: true, restart_required: false })).toBe(true);
  });

  it.each([
    [{ connection: "open", linked_phone: "+521" }, "Connected as +521"],
    [{ connection: "open" }, "Connected"],
    [{ connection: "waiting_qr", state: "running" }, "Waiting for QR scan"],
    [{ state: "port_busy" }, "Port in use"],
    [{ state: "weird" }, "weird"],
  ])("sidecar chip %j", (status, chip) => expect(sidecarChip(readSidecar(status))).toBe(chip));

  it("shows only a QR picture the page can draw by itself", () => {
    expect(readSidecar({ qr_data_url: "data:image/png;base64,AAAA" }).qrDataUrl).toBe("data:image/png;base64,AAAA");
    expect(readSidecar({ qr_data_url: "https://evil.example/qr.png" }).qrDataUrl).toBeNull();
  });

  it.each([
    [{ crm: false }, "CRM: not connected — connect this agent to your CRM first"],
    [{ crm: true, queued: 2, line: "+52", last_error: { code: "bad_token" } }, "CRM: 2 waiting — the CRM refused: bad_token"],
    [{ crm: true, queued: 1, line: "+52", last_error: { status: 404 } }, "CRM: 1 waiting — this CRM doesn't take WhatsApp messages yet"],
    [{ crm: true, queued: 1, line: "+52", last_error: { status: 422 }, deferred: 3 }, "CRM: 1 waiting — the CRM refused: 422; 3 set aside to try again"],
    [{ crm: true, queued: 1, line: "+52", last_error: { status: 503 } }, "CRM: 1 waiting — the CRM can't be reached"],
    [{ crm: true, queued: 1 }, "CRM: 1 waiting — waiting for the WhatsApp number"],
    [{ crm: true, queued: 1, line: "+52" }, "CRM: 1 waiting — sending"],
    [{ crm: null }, "CRM: capture starts once the agent restarts"],
    [{ crm: true }, "CRM: every message delivered"],
    [{ crm: true, rejected: 2, deferred: 1 }, "CRM: every message delivered, except 2 the CRM refused and 1 set aside to try again"],
  ])("CRM line %j", (crm, line) => expect(crmLine(readSidecar({ crm_capture: crm }).crm)).toBe(line));
});

describe("Telegram", () => {
  it.each([
    ["007", "user", { ok: true, id: 7 }],
    ["-100123", "user", { ok: false, message: "User ids are positive numbers. -100123 looks like a group id: add it under Groups it answers in." }],
    ["0", "user", { ok: false, message: '"0" isn\'t a Telegram user id. A user id is a whole number, like 123456789.' }],
    ["9007199254740993", "user", { ok: false, message: '"9007199254740993" isn\'t a Telegram user id. A user id is a whole number, like 123456789.' }],
    ["-1001234567890", "group", { ok: true, id: -1001234567890 }],
    ["12a", "group", { ok: false, message: '"12a" isn\'t a Telegram group id. A group id is a whole number, usually negative, like -1001234567890.' }],
  ] as const)("%j as a %s id", (raw, kind, result) => expect(checkId(raw, kind)).toEqual(result));

  it("reads lists from lists or texts, once each, and the switch from texts", () => {
    expect(idList("1, 2,2, x, -3")).toEqual([1, 2, -3]);
    expect(idList([5, "5", 9.5, "0x1"])).toEqual([5]);
    expect(readTelegram({}).enabled).toBe(false);
    expect(readTelegram({ telegram: {} }).enabled).toBe(true);
    expect(readTelegram({ telegram: { enabled: "off" } }).enabled).toBe(false);
    expect(readTelegram({ telegram: { enabled: "sure" } }).enabled).toBe(true);
    expect(readTelegram({ telegram: { narration: "no" } }).narrateTools).toBe(false);
  });

  it("a listen-only group is answered too; removing it there leaves it answered", () => {
    const loaded = readTelegram({ telegram: { enabled: true, allowed_chat_ids: [-1], main_chat_id: 5 } });
    const form = withListenOnly({ ...loaded, listenOnlyChatIds: [-1001234567890] });
    expect(form.allowedChatIds).toEqual([-1, -1001234567890]);
    const after = { ...form, listenOnlyChatIds: [] };
    expect(withListenOnly(after).allowedChatIds).toEqual([-1, -1001234567890]);
    const doc = { telegram: { enabled: true, allowed_chat_ids: [-1], main_chat_id: 5, token: "keep" } };
    expect(setPaths(doc, telegramChanges({ ...form, mainChatId: "" }, loaded))).toEqual({
      telegram: { enabled: true, allowed_chat_ids: [-1, -1001234567890], listen_only_chat_ids: [-1001234567890], token: "keep" },
    });
  });

  it.each([
    ["", { ok: true, id: null }],
    ["-100", { ok: true, id: -100 }],
    ["0", { ok: false, message: '"0" isn\'t a Telegram chat id. Use a whole number, like 123456789 or -1001234567890.' }],
  ])("home chat %j", (raw, result) => expect(checkHomeChat(raw)).toEqual(result));
});

describe("agent secrets", () => {
  it.each([
    [{ telegram: { token: "123:abc" } }, "plain"],
    [{ telegram: { token: "${QUOR_TELEGRAM_TOKEN}" } }, "reference"],
    [{ telegram: { token: "  " } }, "none"],
    [{ telegram: { token: 42 } }, "none"],
  ])("%j holds a %s value", (doc, kind) => expect(yamlValueOf(doc, AGENT_SECRET_KEYS.telegram).kind).toBe(kind));

  it("combines the outcomes of several steps", () => {
    const a = { applied: true, restartRequired: false, reloadFailed: false, blockedBy: [] };
    const b = { applied: false, restartRequired: true, reloadFailed: true, blockedBy: ["telegram.token"] };
    expect(combineOutcomes([a, b])).toEqual({ applied: true, restartRequired: true, reloadFailed: true, blockedBy: ["telegram.token"] });
  });
});
