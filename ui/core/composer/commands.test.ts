import { describe, expect, it } from "vitest";
import { commandMenuKey, commandMenuRows, loginOffered, SLASH_COMMANDS } from "./commands";

const names = (text: string, ctx = {}) => commandMenuRows(text, ctx).map((r) => r.command);

describe("command menu rows", () => {
  it.each([
    ["/mo", ["/model", "/model list", "/model status"]],
    ["/LO", ["/login"]],
    ["/model l", ["/model list"]],
    ["/model gpt-5", []],
    ["hello /new", []],
    ["", []],
    ["/streaming", []],
  ])("%j lists %j", (text, expected) => {
    expect(names(text)).toEqual(expected);
  });

  it("lists every command for a lone slash, in table order", () => {
    expect(names("/")).toEqual(SLASH_COMMANDS.map((c) => c.command));
  });

  it.each([
    [{ deployment: "local" }, true],
    [{ deployment: null }, true],
    [{ deployment: "hosted" }, false],
    [{ deployment: "hosted", cloudClaudeLogin: true, authMode: "api_key" }, false],
    [{ deployment: "hosted", cloudClaudeLogin: false, authMode: "subscription" }, false],
    [{ deployment: "hosted", cloudClaudeLogin: true, authMode: "subscription" }, true],
  ])("offers /login in %j: %s", (ctx, offered) => {
    expect(loginOffered(ctx)).toBe(offered);
    expect(names("/lo", ctx)).toEqual(offered ? ["/login"] : []);
  });

  it("has one row in a group", () => {
    expect(commandMenuRows("/", { group: true })).toEqual([{ command: "/stop", description: "Stop the turns in flight in this group" }]);
    expect(names("/mo", { group: true })).toEqual([]);
  });
});

describe("command menu keys", () => {
  const rows = commandMenuRows("/mo");
  it.each([
    ["ArrowDown", 0, { type: "move", selected: 1 }],
    ["ArrowDown", 2, { type: "move", selected: 0 }],
    ["ArrowUp", 0, { type: "move", selected: 2 }],
    ["Tab", 1, { type: "fill", text: "/model list" }],
    ["Tab", 0, { type: "fill", text: "/model " }],
    ["Enter", 0, { type: "fill", text: "/model " }],
    ["Enter", 2, { type: "send", command: "/model status" }],
    ["Escape", 1, { type: "dismiss" }],
    ["a", 1, null],
  ])("%s on row %i gives %j", (key, selected, action) => {
    expect(commandMenuKey(key, rows, selected)).toEqual(action);
  });

  it("leaves keys alone without rows, and Shift+Enter to the box", () => {
    expect(commandMenuKey("Enter", [], 0)).toBeNull();
    expect(commandMenuKey("Enter", rows, 2, true)).toBeNull();
  });

  it("keeps a stale selection inside the rows", () => {
    expect(commandMenuKey("Enter", commandMenuRows("/stop"), 5)).toEqual({ type: "send", command: "/stop" });
  });
});
