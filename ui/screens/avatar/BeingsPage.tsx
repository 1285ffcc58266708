// The "/beings" page: every being the palette offers, the plain classes, the
// avatar at the sizes the interface uses, and a forge to try out.

import { useState } from "react";
import AgentAvatar from "./Avatar";
import { CLASS_ORDER, PALETTE, beingTitle, resolveBeing } from "./beings";
import Forge from "./Forge";
import { primeForgeSound } from "./sounds";

const SIZES = [16, 24, 30, 40, 64, 96];
const PLAIN_SLUGS: Record<string, string> = {};
// One slug per class, found by hashing: the plain beings are drawn from slugs alone.
for (let i = 0; Object.keys(PLAIN_SLUGS).length < CLASS_ORDER.length && i < 1000; i++) {
  const slug = `agent-${i}`;
  const { classKey } = resolveBeing("", slug);
  PLAIN_SLUGS[classKey] ??= slug;
}

function delay<T>(ms: number, value: T, fail = false): Promise<T> {
  return new Promise((resolve, reject) => setTimeout(() => (fail ? reject(new Error("Forging failed")) : resolve(value)), ms));
}

export default function BeingsPage() {
  const [emoji, setEmoji] = useState(PALETTE[0].emoji);
  const [work, setWork] = useState<Promise<string> | null>(null);
  const [note, setNote] = useState("");

  const forge = (fail: boolean, ms: number) => {
    primeForgeSound();
    setNote("");
    setWork(delay(ms, emoji, fail));
  };

  return (
    <main data-beings-page="" style={{ padding: 24, color: "#fff6e4", background: "#17131a", minHeight: "100vh", fontFamily: "system-ui, sans-serif" }}>
      <h1 style={{ fontSize: 22, margin: "0 0 16px" }}>Beings</h1>

      <section aria-label="Palette" style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(120px, 1fr))", gap: 16 }}>
        {PALETTE.map((p) => {
          const being = resolveBeing(p.emoji, "palette");
          return (
            <figure key={p.emoji} data-being-card="" style={{ margin: 0, textAlign: "center" }}>
              <AgentAvatar agent={{ slug: `palette-${p.trait}`, emoji: p.emoji, configLoaded: true }} size={72} label={beingTitle(being)} />
              <figcaption style={{ fontSize: 12, marginTop: 6, color: "#c7bbaa" }}>
                {p.emoji} {beingTitle(being)}
              </figcaption>
            </figure>
          );
        })}
      </section>

      <h2 style={{ fontSize: 16, margin: "28px 0 12px" }}>Plain classes and the placeholder</h2>
      <section aria-label="Classes" style={{ display: "flex", gap: 24, alignItems: "center" }}>
        {CLASS_ORDER.map((c) => (
          <figure key={c} style={{ margin: 0, textAlign: "center" }}>
            <AgentAvatar agent={{ slug: PLAIN_SLUGS[c] ?? c, emoji: "", configLoaded: true }} size={64} label={beingTitle(resolveBeing("", PLAIN_SLUGS[c] ?? c))} />
            <figcaption style={{ fontSize: 12, color: "#c7bbaa" }}>{PLAIN_SLUGS[c]}</figcaption>
          </figure>
        ))}
        <figure style={{ margin: 0, textAlign: "center" }}>
          <AgentAvatar agent={{ slug: "loading", emoji: "", configLoaded: false }} size={64} label="Not loaded yet" />
          <figcaption style={{ fontSize: 12, color: "#c7bbaa" }}>loading</figcaption>
        </figure>
      </section>

      <h2 style={{ fontSize: 16, margin: "28px 0 12px" }}>Sizes</h2>
      <section aria-label="Sizes" style={{ display: "flex", gap: 16, alignItems: "flex-end" }}>
        {SIZES.map((size) => (
          <AgentAvatar key={size} agent={{ slug: "sizes", emoji: "🤖", configLoaded: true }} size={size} label={`${size} pixels`} />
        ))}
      </section>

      <h2 style={{ fontSize: 16, margin: "28px 0 12px" }}>Forge</h2>
      <section aria-label="Forge" style={{ maxWidth: 420 }}>
        <div style={{ display: "flex", gap: 6, flexWrap: "wrap", marginBottom: 10 }}>
          {PALETTE.map((p) => (
            <button
              key={p.emoji}
              type="button"
              aria-pressed={p.emoji === emoji}
              onClick={() => setEmoji(p.emoji)}
              style={{ fontSize: 18, padding: "2px 6px", borderRadius: 6, border: p.emoji === emoji ? "1px solid #ffd491" : "1px solid #3e3430", background: "transparent" }}
            >
              {p.emoji}
            </button>
          ))}
        </div>
        <Forge
          emoji={emoji}
          slug="forge-demo"
          work={work}
          onRevealed={() => setNote("Revealed.")}
          onCooled={(err) => setNote(err instanceof Error ? err.message : "Cooled.")}
        />
        <div style={{ display: "flex", gap: 8, marginTop: 10, alignItems: "center" }}>
          <button type="button" onClick={() => forge(false, 600)}>Forge (quick)</button>
          <button type="button" onClick={() => forge(false, 3500)}>Forge (slow)</button>
          <button type="button" onClick={() => forge(true, 2000)}>Forge (fails)</button>
          <span style={{ fontSize: 12, color: "#c7bbaa" }}>{note}</span>
        </div>
      </section>
    </main>
  );
}
