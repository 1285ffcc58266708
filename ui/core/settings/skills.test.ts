import { describe, expect, it } from "vitest";
import { activeSummary, ownSkillTags, readHistory, readSkills, restoreTarget, searchSkills, useLine, withoutFrontMatter } from "./skills";

const listing = readSkills({
  learning_mode: "ask",
  bundles: [
    { name: "office", skills: [{ name: "memo", description: "Writes memos", active: true, autoload: true, source_path: "/b/office/memo/SKILL.md" }, { name: "sheet", description: "Spreadsheets", active: false }] },
    { name: "travel", skills: [{ name: "trip", description: "Plans a trip" }] },
    "not a bundle",
  ],
  workspace: [
    { name: "notes", description: "Keeps notes", active: true, provenance: "agent", locked: true, pending: { id: "p1", kind: "patch", stale: false }, overrides: "office:memo", uses: 1, sessions: 1, last_used_at: "2025-03-12T10:00:00Z" },
    { name: "old", description: "", active: false, provenance: "outside", pending: { id: "p2", stale: true }, uses: 3, sessions: 2 },
    { description: "no name is still listed" },
  ],
  archived: [{ name: "gone", description: "Archived memo helper" }],
});

describe("skills listing", () => {
  it("reads bundles, own skills with a proposal defaulting to SKILL.md, and archived ones", () => {
    expect(listing.bundles.map((b) => b.skills.map((s) => s.qualified))).toEqual([["office:memo", "office:sheet"], ["travel:trip"]]);
    expect(listing.own[0].pending).toEqual({ id: "p1", kind: "patch", filesChanged: ["SKILL.md"], stale: false });
    expect(activeSummary(listing, "Ana")).toBe("2 of 6 skills active for Ana.");
  });

  it.each([
    ["memo", ["office:memo"], [], ["gone"]],
    ["TRAVEL", ["travel:trip"], [], []],
    ["keeps", [], ["notes"], []],
    ["", ["office:memo", "office:sheet", "travel:trip"], ["notes", "old", ""], ["gone"]],
  ])("search %j", (q, bundle, own, archived) => {
    const found = searchSkills(listing, q);
    expect(found.bundles.flatMap((b) => b.skills.map((s) => s.qualified))).toEqual(bundle);
    expect(found.own.map((s) => s.name)).toEqual(own);
    expect(found.archived.map((s) => s.name)).toEqual(archived);
  });

  it("tags and use lines", () => {
    expect(ownSkillTags(listing.own[0])).toEqual(["Learned", "Locked", "Waiting for your OK", "Your version of office:memo"]);
    expect(ownSkillTags(listing.own[1])).toEqual(["Added outside Tamsel"]);
    expect(useLine(listing.own[0])).toBe("Used 1 time in 1 conversation · last used 12 Mar 2025");
    expect(useLine(listing.own[1])).toBe("Used 3 times in 2 conversations");
    expect(useLine(listing.own[2])).toBe("Not used yet");
  });
});

describe("history", () => {
  it("lists newest first and restores the newest kept version before the current that was not made outside", () => {
    const history = readHistory({
      current: 4,
      history: [
        { n: 1, by: "agent", kept: true },
        { n: 2, by: "owner", kept: false },
        { n: 3, by: "outside", kept: true },
        { n: 4, by: "outside", kept: true },
        { by: "bad" },
      ],
    });
    expect(history.versions.map((v) => v.n)).toEqual([4, 3, 2, 1]);
    expect(restoreTarget(history)).toBe(1);
    expect(restoreTarget(readHistory({ current: 1, history: [{ n: 1, by: "agent", kept: true }] }))).toBeNull();
  });
});

describe("front matter", () => {
  it.each([
    ["---\nname: a\n---\n# Body\n", "# Body\n"],
    ["---\r\nname: a\r\n---\r\nBody", "Body"],
    ["---\n---\nBody", "Body"],
    ["---\nname: a\nno closing line\n# Body", "---\nname: a\nno closing line\n# Body"],
    ["# No front matter\n---\nx\n---\n", "# No front matter\n---\nx\n---\n"],
  ])("%j", (body, shown) => expect(withoutFrontMatter(body)).toBe(shown));
});
