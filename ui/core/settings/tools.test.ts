import { describe, expect, it } from "vitest";
import { setPaths } from "./configDoc";
import { addDomain, browserChanges, capturedText, checkLocation, domainOrigin, keyNameProblem, moveKey, obsidianChanges, readBrowser, regionSummary } from "./tools";

describe("key names", () => {
  it.each([
    ["brave_main", null],
    ["stripe-key", null],
    ["", "Enter a name for the key."],
    ["   ", "Enter a name for the key."],
    [" brave", "The name can't start or end with a space."],
    ["brave ", "The name can't start or end with a space."],
    ["my key", "The name can use only letters, numbers, underscore, and dash. No spaces or other characters."],
    ["key$", "The name can use only letters, numbers, underscore, and dash. No spaces or other characters."],
    ["clé", "The name can use only letters, numbers, underscore, and dash. No spaces or other characters."],
    ["-x", "The name can't start with a dash."],
    ["k".repeat(129), "The name can be at most 128 characters."],
  ])("%j", (name, problem) => expect(keyNameProblem(name)).toBe(problem));

  it("moves keys within the order only", () => {
    expect(moveKey(["a", "b", "c"], 0, -1)).toEqual(["a", "b", "c"]);
    expect(moveKey(["a", "b", "c"], 0, 1)).toEqual(["b", "a", "c"]);
    expect(moveKey(["a", "b", "c"], 2, 1)).toEqual(["a", "b", "c"]);
  });
});

describe("browser domains", () => {
  it.each([
    ["https://Sub.Example.com:8443/path", "https://sub.example.com:8443"],
    ["example.com", "https://example.com"],
    ["HTTP://example.com?x=1", "https://example.com"],
    ["example", null],
    ["ftp://example.com", null],
    ["example.com:70000", null],
    ["example.com:0", null],
    ["-bad.example.com", null],
    ["example.c0m", null],
    ["https://", null],
    [`${"a".repeat(64)}.com`, null],
  ])("%j is %j", (entry, origin) => expect(domainOrigin(entry)).toBe(origin));

  it("refuses repeats by origin and says nothing for an empty entry", () => {
    expect(addDomain(["Example.com"], "https://example.com/")).toEqual({ ok: false, message: "That domain is already in the list." });
    expect(addDomain([], " ")).toEqual({ ok: false, message: null });
    expect(addDomain([], "nope")).toEqual({ ok: false, message: "Enter a domain like example.com." });
    expect(addDomain(["a.com"], " b.com ")).toEqual({ ok: true, list: ["a.com", "b.com"] });
  });
});

describe("browser block writes", () => {
  it("merges only the committed value into the block as the file has it now", () => {
    // Loaded with headless off; meanwhile another screen added a domain and the user is typing a language.
    const now = { browser: { enabled: true, allowed_origins: ["a.com", "b.com"], locale: "en-US", extra: 1 } };
    expect(setPaths(now, browserChanges({ headless: true }))).toEqual({ browser: { enabled: true, allowed_origins: ["a.com", "b.com"], locale: "en-US", extra: 1, headless: true } });
    expect(setPaths(now, browserChanges({ storageStatePath: "  " }))).toMatchObject({ browser: { storage_state_path: null, allowed_origins: ["a.com", "b.com"] } });
    expect(setPaths({ browser: { geolocation: { latitude: 1, longitude: 2 } } }, browserChanges({ geolocation: null }))).toEqual({ browser: {} });
    expect(() => setPaths({ browser: "on" }, browserChanges({ headless: true }))).toThrow(/browser in this agent's quor.yaml is not a block of settings/);
  });

  it.each([
    ["", "", { ok: true, value: null }],
    ["25.6866", "-100.3161", { ok: true, value: { latitude: 25.6866, longitude: -100.3161 } }],
    ["91", "0", { ok: false, message: "Latitude must be a number from -90 to 90." }],
    ["0", "-181", { ok: false, message: "Longitude must be a number from -180 to 180." }],
    ["1e1", "0", { ok: false, message: "Latitude must be a number from -90 to 90." }],
    ["10", "", { ok: false, message: "Enter both latitude and longitude, or clear them." }],
  ])("location %j, %j", (lat, lon, result) => expect(checkLocation(lat, lon)).toEqual(result));

  it("sums up the region", () => {
    expect(regionSummary(readBrowser({ browser: { locale: "es-MX", timezone: "UTC", geolocation: { latitude: 1.5, longitude: 2 } } }))).toBe("Region: es-MX · UTC · 1.5, 2");
    expect(regionSummary(readBrowser({}))).toBe("Region");
  });
});

describe("stored logins and Obsidian", () => {
  const now = Date.parse("2025-03-12T12:00:00Z");
  it.each([
    ["2025-03-12T11:59:40Z", "captured just now"],
    ["2025-03-12T11:55:00Z", "captured 5m ago"],
    ["2025-03-12T09:00:00Z", "captured 3h ago"],
    ["2025-03-10T12:00:00Z", "captured 2d ago"],
    ["yesterday-ish", "captured yesterday-ish"],
  ])("%j reads %j", (at, text) => expect(capturedText(at, now)).toBe(text));

  it.each([
    ["127.0.0.1", "27124", {}, []],
    ["10.0.0.2", "27124", {}, [["obsidian.host", "10.0.0.2"]]],
    ["127.0.0.1", "27124", { obsidian: { host: "x", port: 1 } }, [["obsidian.host", undefined], ["obsidian.port", undefined]]],
  ])("host %j port %j", (host, port, doc, changes) => expect(obsidianChanges(host, port, doc)).toEqual({ ok: true, changes }));

  it.each([
    [" ", "1", "Host can’t be empty."],
    ["h", "0", "Port must be a whole number between 1 and 65535."],
    ["h", "65536", "Port must be a whole number between 1 and 65535."],
    ["h", "80.5", "Port must be a whole number between 1 and 65535."],
  ])("refuses %j %j", (host, port, message) => expect(obsidianChanges(host, port, {})).toEqual({ ok: false, message }));
});
