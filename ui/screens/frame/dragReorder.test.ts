import { describe, expect, it } from "vitest";
import { dragStarted, dropTargetAt } from "./dragReorder";

describe("when a press becomes a drag", () => {
  it.each([
    [0, 0, false],
    [4, 0, false],
    [3, 3.9, false],
    [0, -4.99, false],
    [5, 0, true],
    [0, -5, true],
    [3, 4, true],
  ])("a move of (%d, %d) pixels: %s", (dx, dy, started) => {
    expect(dragStarted({ x: 100, y: 200 }, { x: 100 + dx, y: 200 + dy })).toBe(started);
  });
});

describe("the row a drag drops onto", () => {
  const rows = [
    { id: "a", top: 0, bottom: 40 },
    { id: "b", top: 40, bottom: 80 },
    { id: "c", top: 100, bottom: 140 },
  ];
  it.each([
    ["the upper half of a row", 10, "a", false],
    ["the lower half of a row", 70, "b", true],
    ["a gap, nearer the row above", 85, "b", true],
    ["a gap, nearer the row below", 95, "c", false],
    ["above every row", -30, "a", false],
    ["below every row", 400, "c", true],
  ])("%s", (_where, y, id, after) => {
    expect(dropTargetAt(rows, y)).toEqual({ id, after });
  });

  it("has no target without rows", () => {
    expect(dropTargetAt([], 10)).toEqual({ id: null, after: false });
  });
});
