import { describe, expect, it } from "vitest";
import {
  allowsAgent,
  checkNewMember,
  cleanRules,
  committedLimit,
  decidedBy,
  decisionOutcome,
  keyLabel,
  limitValue,
  megabytes,
  memberActive,
  readDecisions,
  readTeam,
  teamAfter,
  unmatchedEntries,
  unmatchedText,
  withAgent,
  withNextPage,
} from "./permissions";

describe("approval records", () => {
  const [granting, granted, orphan] = readDecisions([
    { id: "g1", at: "2025-03-12T10:00:00Z", tool: "Bash", decision: "allow", basis: "person", scope: "session", session_applied: true, surface: "app" },
    { id: "r2", at: "2025-03-12T10:05:00Z", tool: "Bash", decision: "allow", basis: "session_allow", granted_by: "g1" },
    { id: "r3", tool: "Bash", decision: "allow", basis: "session_allow", granted_by: "gone" },
  ]);

  it("names the time of the granting record when it is on a loaded page", () => {
    expect(decisionOutcome(granted, [granting, granted])).toBe(`Allowed: Allow in this chat from ${new Date("2025-03-12T10:00:00Z").toLocaleString()}`);
    expect(decisionOutcome(orphan, [granting, granted, orphan])).toBe("Allowed: Allow in this chat earlier");
  });

  it.each([
    [{ basis: "person", decision: "deny" }, "Denied"],
    [{ basis: "person", decision: "allow", tool: "CronGateCommand" }, "Allowed: this command may now run before scheduled jobs"],
    [{ basis: "person", decision: "allow", scope: "session", session_applied: true }, "Allowed in this chat until restart"],
    [{ basis: "person", decision: "allow", scope: "session", session_applied: false }, "Allowed once (Allow in this chat doesn't apply here)"],
    [{ basis: "person", decision: "allow", scope: "session" }, "Allowed once"],
    [{ basis: "hard_block", decision: "deny" }, "Blocked by a setting"],
    [{ basis: "timeout", decision: "deny" }, "Denied: nobody answered in time"],
    [{ basis: "turn_ended", decision: "deny" }, "Denied: the reply ended first"],
    [{ basis: "agent_stopped", decision: "deny" }, "Denied: the agent stopped"],
    [{ basis: "rule", decision: "allow" }, "Allowed"],
    [{ basis: "rule", decision: "deny" }, "Denied"],
  ])("%j reads %j", (record, outcome) => expect(decisionOutcome(readDecisions([record])[0], [])).toBe(outcome));

  it.each([
    [{ basis: "person", surface: "app" }, "In the Tamsel app"],
    [{ basis: "person", surface: "telegram", who_name: "Eve" }, "Eve on Telegram"],
    [{ basis: "person", surface: "telegram" }, "By a person"],
    [{ basis: "timeout" }, "Automatic"],
  ])("%j decided by %j", (record, who) => expect(decidedBy(readDecisions([record])[0])).toBe(who));

  it("shows a record once when a page shifted by a new decision repeats it, and keeps records without an id apart", () => {
    const first = readDecisions([{ id: "d3", tool: "Bash" }, { id: "d2", tool: "Read" }, { tool: "Edit" }]);
    const both = withNextPage(first, [{ tool: "Edit" }, { id: "d2", tool: "Read" }, { id: "d1", tool: "Write" }]);
    expect(both.map((d) => d.tool)).toEqual(["Bash", "Read", "Edit", "Edit", "Write"]);
    expect(new Set(both.map((d) => d.id)).size).toBe(both.length);
  });
});

describe("team", () => {
  const team = readTeam({ team: [{ name: "Eve", keys: ["whatsapp:+442079460958"] }, "a note", { name: "Bob", keys: ["email:bob", 5] }] });

  it.each([
    ["+44 (20) 7946-0958", "whatsapp", { ok: true, member: { name: "Zoe", keys: ["whatsapp:+442079460958"] } }],
  ] as const)("adding %j", (number, kind, result) => expect(checkNewMember("Zoe", kind, number, [])).toEqual(result));

  it.each([
    ["Zoe", "whatsapp", "12345", "A WhatsApp number has 6 to 15 digits, with the country code."],
    ["Zoe", "telegram", "12a", "That ID is only digits."],
    ["  ", "telegram", "12", "Give the person a name (up to 100 characters)."],
    ["x".repeat(101), "telegram", "12", "Give the person a name (up to 100 characters)."],
    ["Zoe", "whatsapp", "+44 20 7946 0958", "Eve is already on the team"],
  ] as const)("refuses %j %s %j", (name, kind, number, message) => expect(checkNewMember(name, kind, number, team)).toEqual({ ok: false, message }));

  it("labels keys and marks a member with an unknown key", () => {
    expect(["whatsapp-lid:12", "whatsapp:+4420", "telegram:7", "email:x"].map(keyLabel)).toEqual(["WhatsApp ID 12", "WhatsApp +4420", "Telegram 7", "email:x"]);
    expect(team.map(memberActive)).toEqual([true, false]);
  });

  it("keeps entries it cannot read when adding and removing", () => {
    const file = [{ name: "Eve", keys: ["whatsapp:+442079460958"], note: "x" }, "a note", { name: "Bob", keys: ["email:bob", 5] }, { name: "Eve", keys: ["telegram:1"] }];
    expect(teamAfter(file, { add: { name: "Zoe", keys: ["telegram:9"] } })).toEqual([...file, { name: "Zoe", keys: ["telegram:9"] }]);
    expect(teamAfter(file, { remove: { name: "Eve", keys: ["whatsapp:+442079460958"] } })).toEqual(file.slice(1));
    // Bob's list holds a key the screen cannot show: removing what the screen shows must not drop it.
    expect(teamAfter(file, { remove: { name: "Bob", keys: ["email:bob"] } })).toEqual(file);
  });
});

describe("agent-to-agent", () => {
  it.each([
    [26_214_400, "25"],
    [5_242_880, "5"],
    [1_572_864, "1.5"],
    [1000, "under 0.01"],
    [0, "0"],
    [15_000_000, "14"],
  ])("%i bytes is %s MB", (bytes, text) => expect(megabytes(bytes)).toBe(text));

  it.each([
    ["2.5", 0, 12, null],
    ["-1", 0, 12, null],
    ["12", 0, 12, null],
    ["0", 1, 5, null],
    ["0", 0, 12, 0],
    [" 30 ", 1, 5, 30],
    ["1e3", 0, 5, null],
  ])("typing %j (minimum %i, saved %i) commits %j", (typed, minimum, saved, result) => expect(committedLimit(typed, minimum, saved)).toBe(result));

  it("reads a limit that is no finite number as its default", () => {
    expect(limitValue({ inter_agent: { max_turns_per_room: "yes" } }, "max_turns_per_room")).toBe(12);
    expect(limitValue({ inter_agent: { max_turns_per_room: 3 } }, "max_turns_per_room")).toBe(3);
  });

  it("ticks and unticks agents, leaving entries for no agent alone", () => {
    let list = ["agent:ghost", " bo "].map((x) => x.trim());
    expect(allowsAgent(list, "bo")).toBe(true);
    list = withAgent(list, "bo", true);
    expect(list).toEqual(["agent:ghost", "agent:bo"]);
    list = withAgent(withAgent(list, "cy", true), "bo", false);
    expect(list).toEqual(["agent:ghost", "agent:cy"]);
    expect(unmatchedEntries(list, ["bo", "cy"])).toEqual(["agent:ghost"]);
    expect(unmatchedText(["agent:ghost"])).toMatch(/^One entry \(agent:ghost\) does not match any agent here/);
    expect(unmatchedText(["a", "b"])).toMatch(/^2 entries \(a, b\) do not match any agent here, so they allow nothing/);
  });

  it("cleans tool rules", () => expect(cleanRules([" Bash(git *) ", "", "WebFetch", "Bash(git *)"])).toEqual(["Bash(git *)", "WebFetch"]));
});
