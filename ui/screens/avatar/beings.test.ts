import { describe, expect, it } from "vitest";
import { PALETTE, beingTag, beingTitle, blinkOffsetFor, normalizeEmoji, paletteEntryFor, resolveBeing, stableHash } from "./beings";

describe("stableHash", () => {
  it.each([
    ["", 5381],
    ["a", 177670],
    ["ab", 5863208],
  ])("%j → %d", (text, hash) => {
    expect(stableHash(text)).toBe(hash);
  });

  it("stays an unsigned 32-bit number for long texts", () => {
    // Reference value computed with BigInt arithmetic modulo 2^32.
    const text = "the-quick-brown-fox-🦊".repeat(40);
    let h = 5381n;
    for (let i = 0; i < text.length; i++) h = (h * 33n + BigInt(text.charCodeAt(i))) % 2n ** 32n;
    expect(stableHash(text)).toBe(Number(h));
  });
});

describe("resolveBeing", () => {
  it.each([
    ["🛠", "x", "ops:hardhat"],
    ["🛠️", "y", "ops:hardhat"],
    [" 🌱 ", "x", "coord:sprout"],
    ["⭐\uFE0E", "x", "coord:stars"],
    ["🧭", "x", "scout:needle"],
  ])("palette emoji %j resolves to %s", (emoji, slug, tag) => {
    const b = resolveBeing(emoji, slug);
    expect(beingTag(b)).toBe(tag);
    expect(b.source).toBe("palette");
  });

  // Literal classes: a change to the hash or to the class order would redraw every existing agent.
  it("gives an emoji outside the palette the class of its hash, on every run", () => {
    const b = resolveBeing("🦄", "anything");
    expect(b).toEqual({ classKey: "coord", trait: null, source: "emoji" });
    expect(resolveBeing("🦄\uFE0F", "other")).toEqual(b);
  });

  it.each([
    ["", "ana", "scout"],
    ["   ", "ana", "scout"],
    [null, "ana", "scout"],
    ["\uFE0F", "bo", "support"],
    ["", "ada", "coord"],
  ])("a blank emoji %j falls back to the slug %j (%s)", (emoji, slug, classKey) => {
    expect(resolveBeing(emoji, slug)).toEqual({ classKey, trait: null, source: "slug" });
  });

  it("uses the empty slug when there is none", () => {
    expect(resolveBeing("", undefined).classKey).toBe("scout");
  });

  it("knows every palette entry by its normalised emoji", () => {
    for (const p of PALETTE) expect(paletteEntryFor(normalizeEmoji(p.emoji))).toBe(p);
    expect(paletteEntryFor("")).toBeUndefined();
  });

  it("names beings and staggers their blinking", () => {
    expect(beingTitle(resolveBeing("🛠", ""))).toBe("Ops · hard hat");
    expect(beingTitle({ classKey: "scout", trait: null, source: "slug" })).toBe("Scout");
    expect(beingTag("placeholder")).toBe("placeholder");
    expect(blinkOffsetFor("a")).toBe(-(177670 % 5000) / 1000);
  });
});
