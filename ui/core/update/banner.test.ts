import { describe, expect, it } from "vitest";
import { bannerView, readRemembered, remember } from "./banner";

const ready = { state: "available", installed: "0.4.32", installable: true, latest: "0.5.0", download: { state: "ready", version: "0.5.0" } };
const notInstallable = { state: "available", installed: "0.4.32", installable: false, latest: "0.5.0" };
const done = { state: "up_to_date", installed: "0.5.0", latest: "0.5.0", installable: true, last_result: { state: "done", version: "0.5.0", from_version: "0.4.32", finished_at: "T1" } };
const memory = { dismissed: null, outcomeSeen: null, later: null };

describe("the update banner", () => {
  it.each([
    ["ready to install", ready, memory, { kind: "ready", version: "0.5.0" }],
    ["ready, postponed with Later", ready, { ...memory, later: "0.5.0" }, { kind: "none" }],
    ["ready, an older version postponed", ready, { ...memory, later: "0.4.40" }, { kind: "ready", version: "0.5.0" }],
    ["installable but still downloading", { ...ready, download: { state: "downloading", version: "0.5.0" } }, memory, { kind: "none" }],
    ["not installable here: announced", notInstallable, memory, { kind: "announce", version: "0.5.0" }],
    ["not installable, dismissed", notInstallable, { ...memory, dismissed: "0.5.0" }, { kind: "none" }],
    ["not installable, an older version dismissed: the newer one is announced", notInstallable, { ...memory, dismissed: "0.4.40" }, { kind: "announce", version: "0.5.0" }],
    ["up to date", { state: "up_to_date", installable: true, latest: "0.4.32" }, memory, { kind: "none" }],
    ["a done installation", done, memory, { kind: "outcome", text: "Tamsel updated to 0.5.0.", key: "0.5.0|T1" }],
    ["a done installation already read", done, { ...memory, outcomeSeen: "0.5.0|T1" }, { kind: "none" }],
    [
      "a failure with a quiet reason gets no banner",
      { ...ready, download: null, last_result: { state: "failed", version: "0.5.0", from_version: "0.4.32", reason: "low_disk", finished_at: "T2" } },
      memory,
      { kind: "none" },
    ],
    [
      "a failure with a loud reason",
      { ...ready, download: null, last_result: { state: "failed", version: "0.5.0", from_version: "0.4.32", reason: "not_healthy", finished_at: "T2" } },
      memory,
      { kind: "outcome", text: "The update to 0.5.0 couldn't be installed, so nothing changed. The new version didn't start properly.", key: "0.5.0|T2" },
    ],
    [
      "an outcome waits while the state is ready to install",
      { ...ready, last_result: { state: "rolled_back", version: "0.5.0", from_version: "0.4.32", finished_at: "T3" } },
      memory,
      { kind: "ready", version: "0.5.0" },
    ],
    [
      "a result without finished_at has its own key",
      { ...done, last_result: { ...done.last_result, finished_at: undefined } },
      memory,
      { kind: "outcome", text: "Tamsel updated to 0.5.0.", key: "0.5.0|" },
    ],
    ["no state", null, memory, { kind: "none" }],
  ])("%s", (_label, state, mem, want) => {
    expect(bannerView(state as never, mem)).toEqual(want);
  });

  it("remembers through storage and shrugs off a storage that refuses", () => {
    remember("tamsel.updateBanner.dismissed", "0.5.0");
    expect(readRemembered("tamsel.updateBanner.dismissed")).toBe("0.5.0");
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(() => remember("k", "v", broken)).not.toThrow();
    expect(readRemembered("k", broken)).toBeNull();
  });
});
