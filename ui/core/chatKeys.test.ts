import { describe, expect, it } from "vitest";
import {
  agentOfChatKey,
  chatKeyOf,
  isChatKeyOfAgent,
  isDeskSlug,
  isMainChatKey,
  isValidChatKeyOf,
  mintDeskSlug,
  parseStamp,
  sessionSlugOfChatKey,
  tryChatKeyOf,
} from "./chatKeys";

describe("chatKeyOf", () => {
  it.each([
    ["a", "main", "a"],
    ["a", "", "a"],
    ["a", undefined, "a"],
    ["a", "desk-0123456789ab", "a::desk-0123456789ab"],
  ])("(%j, %j) is %j", (agent, slug, key) => {
    expect(chatKeyOf(agent, slug)).toBe(key);
  });

  it.each([
    ["a", "desk-0123456789AB", 'chatKeyOf: not a desktop chat slug "desk-0123456789AB"'],
    ["a", "desk-0123456789a", 'chatKeyOf: not a desktop chat slug "desk-0123456789a"'],
    ["a", "telegram-1", 'chatKeyOf: not a desktop chat slug "telegram-1"'],
    ["a::b", "main", 'chatKeyOf: bad agent id "a::b"'],
    ["", "main", 'chatKeyOf: bad agent id ""'],
  ])("(%j, %j) fails with %j", (agent, slug, message) => {
    expect(() => chatKeyOf(agent, slug)).toThrow(message);
    expect(tryChatKeyOf(agent, slug)).toBeNull();
  });
});

describe("chat key parts", () => {
  it.each([
    ["a", "a", "main", true],
    ["a::desk-0123456789ab", "a", "desk-0123456789ab", false],
    ["a::b::c", "a", "b::c", false],
  ])("%j → agent %j, session %j, main %j", (key, agent, session, main) => {
    expect(agentOfChatKey(key)).toBe(agent);
    expect(sessionSlugOfChatKey(key)).toBe(session);
    expect(isMainChatKey(key)).toBe(main);
    expect(isChatKeyOfAgent(key, agent)).toBe(true);
    expect(isChatKeyOfAgent(key, agent + "x")).toBe(false);
  });

  it("accepts only main and desk keys of the agent as valid", () => {
    expect(isValidChatKeyOf("a", "a")).toBe(true);
    expect(isValidChatKeyOf("a::desk-0123456789ab", "a")).toBe(true);
    expect(isValidChatKeyOf("a::room-1", "a")).toBe(false);
    expect(isValidChatKeyOf("b::desk-0123456789ab", "a")).toBe(false);
    expect(isValidChatKeyOf(42, "a")).toBe(false);
  });
});

describe("desk slugs", () => {
  it("mints distinct valid slugs", () => {
    const slugs = new Set(Array.from({ length: 50 }, () => mintDeskSlug()));
    expect(slugs.size).toBe(50);
    for (const s of slugs) expect(isDeskSlug(s)).toBe(true);
  });

  it.each(["desk-", "desk-0123456789abc", "Desk-0123456789ab", " desk-0123456789ab", "desk-0123456789ag"])(
    "rejects %j",
    (s) => expect(isDeskSlug(s)).toBe(false),
  );
});

describe("parseStamp", () => {
  it.each([
    ["2024-05-01 10:00:00", Date.UTC(2024, 4, 1, 10)],
    ["2024-05-01T10:00:00", Date.UTC(2024, 4, 1, 10)],
    ["  2024-05-01T10:00:00Z ", Date.UTC(2024, 4, 1, 10)],
    ["2024-05-01T10:00:00+02:00", Date.UTC(2024, 4, 1, 8)],
    ["2024-05-01T10:00:00-0130", Date.UTC(2024, 4, 1, 11, 30)],
    ["2024-05-01 10:00:00.250", Date.UTC(2024, 4, 1, 10, 0, 0, 250)],
    ["2024-05-01", Date.parse("2024-05-01")],
  ])("%j → %d", (text, ms) => {
    expect(parseStamp(text)).toBe(ms);
  });

  it.each(["", "   ", "yesterday", "2024-13-45T99:00:00", null, undefined, 17])("%j → null", (text) => {
    expect(parseStamp(text)).toBeNull();
  });
});
