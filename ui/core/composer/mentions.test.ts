import { describe, expect, it } from "vitest";
import {
  groupReach,
  insertMention,
  knownSlugs,
  membersOf,
  mentionCandidates,
  mentionPrefixAt,
  mentionsIn,
  reachLine,
  withoutCode,
} from "./mentions";

describe("mentionPrefixAt", () => {
  it.each([
    ["@an", 3, { token: "an", start: 0 }],
    ["hi @", 4, { token: "", start: 3 }],
    ["hi @bo-1_x", 10, { token: "bo-1_x", start: 3 }],
    ["mail a@b", 8, null],
    ["(@ana", 5, null],
    ["hi @ana there", 13, null],
    ["hi @ana there", 7, { token: "ana", start: 3 }],
    ["no at", 5, null],
    ["@é", 2, null],
  ])("%j at %i gives %j", (text, caret, expected) => {
    expect(mentionPrefixAt(text, caret)).toEqual(expected);
  });
});

const participants = ["agent:ana", "agent:bo", "human:me", "system:clock", "human:two words", "robot:r2"];
const members = membersOf(participants, { ana: { name: "Ana", emoji: "🌱" }, bo: { name: "", emoji: "" } });
const known = knownSlugs(participants);

describe("members and known names", () => {
  it("reads agents with their names and emoji, defaulting to the slug and a gear", () => {
    expect(members).toEqual([
      { slug: "ana", name: "Ana", emoji: "🌱" },
      { slug: "bo", name: "bo", emoji: "⚙️" },
    ]);
  });

  it("knows agents, people and system voices with one-word names", () => {
    expect([...known].sort()).toEqual(["ana", "bo", "clock", "me"]);
  });

  it("filters picker rows by slug or name, any case, and inserts the slug", () => {
    expect(mentionCandidates(members, "A").map((m) => m.slug)).toEqual(["ana"]);
    expect(mentionCandidates(members, "").map((m) => m.slug)).toEqual(["ana", "bo"]);
    const text = "hey @a how";
    expect(insertMention(text, 6, { token: "a", start: 4 }, "ana")).toEqual({ text: "hey @ana  how", caret: 9 });
  });
});

describe("code is not a mention", () => {
  it.each([
    ["```\n@ana\n```\n@bo", ["bo"]],
    ["~~~ts\n@ana\n~~~\n@bo", ["bo"]],
    ["```js\n@ana\n@bo", []],
    ["```\n@ana", ["ana"]],
    ["````\n@ana\n```\n@bo\n````\n@zed", ["zed"]],
    ["```````\n@ana\n```````", ["ana"]],
    ["```a`b\n@ana\n```", ["ana"]],
    ["see `@ana` and @bo", ["bo"]],
    ["```\r\n@ana\r\n```\u2028@bo", ["bo"]],
  ])("%j mentions %j", (text, expected) => {
    expect(mentionsIn(text)).toEqual(expected);
  });

  it("blanks inline code to a single blank", () => {
    expect(withoutCode("a `b` c")).toBe("a   c");
  });
});

describe("which mentions count", () => {
  it.each([
    ["ana@bo", []],
    ["9@bo", []],
    ["x.@bo", []],
    ["(@bo)", ["bo"]],
    ["@@bo", []],
    ["@-bo", []],
    ["@BO, @Ana!", ["bo", "ana"]],
    ["é@bo", []],
  ])("%j mentions %j", (text, expected) => {
    expect(mentionsIn(text)).toEqual(expected);
  });
});

describe("reach", () => {
  it.each([
    ["hello", "everyone", ["ana", "bo"], []],
    ["@all hi @zed", "everyone", ["ana", "bo"], ["zed"]],
    ["@everyone", "everyone", ["ana", "bo"], []],
    ["@bo @ana @bo", "named", ["bo", "ana"], []],
    ["@zed", "nobody", [], ["zed"]],
    ["@me please", "nobody", [], []],
    ["`@bo` names nobody, so all hear it", "everyone", ["ana", "bo"], []],
    ["```\n@bo\n```\n@ana", "named", ["ana"], []],
  ])("%j reaches %s", (text, kind, slugs, unmatched) => {
    const r = groupReach(text, members, known);
    expect(r.kind).toBe(kind);
    expect(r.members.map((m) => m.slug)).toEqual(slugs);
    expect(r.unmatched).toEqual(unmatched);
  });

  it("has no agents in an empty group", () => {
    expect(groupReach("@ana", [], new Set()).kind).toBe("no-agents");
  });
});

const RULES = " No @mention reaches everyone; @name reaches just them; a name nobody here has reaches nobody.";

describe("reach line", () => {
  it.each([
    ["@ana @zed", `Goes to Ana only. @zed matches nobody in this group.${RULES}`],
    ["@ana @bo", `Goes to Ana, bo only.${RULES}`],
    ["hi", `Goes to everyone in Standup (2 agents).${RULES}`],
    ["@all @x @y", `Goes to everyone in Standup (2 agents). @x, @y matches nobody in this group.${RULES}`],
    ["@zed", `@zed matches nobody in this group. This message will reach nobody — fix the name or drop it.${RULES}`],
    ["@me", `That names nobody this group can wake. This message will reach nobody.${RULES}`],
  ])("%j reads %j", (text, line) => {
    expect(reachLine(groupReach(text, members, known), "Standup")).toBe(line);
  });

  it("counts one agent and names an empty group", () => {
    expect(reachLine(groupReach("hi", members.slice(0, 1), known), "Duo")).toBe(`Goes to everyone in Duo (1 agent).${RULES}`);
    expect(reachLine(groupReach("hi", [], known), "Empty")).toBe("Empty has no agents in it — add one from the sidebar.");
  });
});
