import { describe, expect, it } from "vitest";
import { formatChartNumber, parseChartDefinition, pieShares, THEME_CHART_COLOURS, translucent } from "./chartDefinition";

describe("parseChartDefinition", () => {
  it("fills in the defaults", () => {
    expect(parseChartDefinition({ type: "line", data: [{ label: "a", value: 1 }] })).toEqual({
      type: "line",
      title: undefined,
      data: [{ label: "a", value: 1 }],
      xKey: "label",
      keys: ["value"],
      colors: THEME_CHART_COLOURS,
      horizontal: false,
      stacked: false,
    });
  });

  it.each([
    ["not an object", [1, 2]],
    ["an unknown type", { type: "radar", data: [{ value: 1 }] }],
    ["no data", { type: "bar", data: [] }],
    ["rows that are not records", { type: "bar", data: [1, 2] }],
    ["no number in any series", { type: "bar", data: [{ label: "a", value: "n/a" }] }],
  ])("refuses %s", (_name, raw) => {
    expect(parseChartDefinition(raw)).toBeNull();
  });

  it("keeps given series and colours but refuses colours that are not colours", () => {
    const chart = parseChartDefinition({ type: "bar", data: [{ d: "x", a: 1, b: 2 }], xKey: "d", keys: ["a", "b"], colors: ["#123456", "tomato"], stacked: true });
    expect(chart).toMatchObject({ xKey: "d", keys: ["a", "b"], colors: ["#123456", "tomato"], stacked: true });
    expect(parseChartDefinition({ type: "bar", data: [{ value: 1 }], colors: ["url(javascript:x)"] })?.colors).toBe(THEME_CHART_COLOURS);
  });
});

describe("chart numbers", () => {
  it("groups thousands and gives whole percentages", () => {
    expect(formatChartNumber(999)).toBe("999");
    expect(formatChartNumber(1200)).toBe((1200).toLocaleString());
    expect(pieShares([1, 1, 2])).toEqual([25, 25, 50]);
    expect(pieShares([0, 0])).toEqual([0, 0]);
  });
});

describe("translucent", () => {
  it.each([
    ["#fda763", "rgba(253, 167, 99, 0.15)"],
    ["#F00", "rgba(255, 0, 0, 0.15)"],
    ["#ff000080", "rgba(255, 0, 0, 0.075)"],
    ["#f008", "rgba(255, 0, 0, 0.08)"],
    ["rgb(10, 20, 30)", "rgba(10, 20, 30, 0.15)"],
    ["rgba(10, 20, 30, 0.5)", "rgba(10, 20, 30, 0.075)"],
    ["rgba(10,20,30,50%)", "rgba(10, 20, 30, 0.075)"],
    ["tomato", null],
    ["hsl(10, 50%, 50%)", null],
  ])("fills %s as %s", (colour, fill) => {
    expect(translucent(colour, 0.15)).toBe(fill);
  });
});
