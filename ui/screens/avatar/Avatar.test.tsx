import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import AgentAvatar from "./Avatar";
import { rimStrokeWidth } from "./BeingSvg";

function mockReducedMotion(reduce: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: reduce && query.includes("reduce"),
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
}

afterEach(() => {
  vi.unstubAllGlobals();
});

const agent = { slug: "ana", emoji: "🛠️", configLoaded: true };

function avatar(el: HTMLElement) {
  return el.querySelector("[data-agent-avatar]") as HTMLElement;
}

describe("AgentAvatar", () => {
  it.each([
    [16, "mini", "false", false],
    [30, "full", "false", true],
    [40, "full", "true", true],
  ])("at %d px is %s, blinking %s", (size, variant, blink, traits) => {
    mockReducedMotion(false);
    const { container } = render(<AgentAvatar agent={agent} size={size} />);
    const el = avatar(container);
    expect(el.dataset.variant).toBe(variant);
    expect(el.dataset.blink).toBe(blink);
    expect(el.dataset.being).toBe("ops:hardhat");
    // The hard hat's ridge colour appears only when traits are drawn.
    expect(container.innerHTML.includes("#e8bd6f")).toBe(traits);
    expect(el.querySelector("svg")?.classList.contains("being-blink")).toBe(blink === "true");
  });

  it("does not blink when the user asks for reduced motion", () => {
    mockReducedMotion(true);
    const { container } = render(<AgentAvatar agent={agent} size={64} />);
    expect(avatar(container).dataset.blink).toBe("false");
  });

  it.each([
    ["no agent", null],
    ["configuration not loaded", { slug: "ana", emoji: "🛠️", configLoaded: false }],
  ])("draws the placeholder for %s", (_label, a) => {
    const { container } = render(<AgentAvatar agent={a} size={48} />);
    expect(avatar(container).dataset.being).toBe("placeholder");
    expect(avatar(container).dataset.blink).toBe("false");
  });

  it("is an image with a label, else hidden from assistive technology", () => {
    const labelled = render(<AgentAvatar agent={agent} size={24} label="Ana" />);
    const el = avatar(labelled.container);
    expect(el.getAttribute("role")).toBe("img");
    expect(el.getAttribute("aria-label")).toBe("Ana");
    labelled.unmount();
    const plain = render(<AgentAvatar agent={agent} size={24} />);
    expect(avatar(plain.container).getAttribute("aria-hidden")).toBe("true");
  });

  it("centres on the body only in the full variant", () => {
    const full = render(<AgentAvatar agent={agent} size={64} centerOnBody />);
    expect(avatar(full.container).style.transform).toBe("translateY(-6px)");
    expect(avatar(full.container).hasAttribute("data-body-centered")).toBe(true);
    full.unmount();
    const mini = render(<AgentAvatar agent={agent} size={16} centerOnBody />);
    expect(avatar(mini.container).hasAttribute("data-body-centered")).toBe(false);
  });

  it("keeps a rim of at least 1.25 screen pixels", () => {
    expect(rimStrokeWidth(1.6, 64, "mini")).toBe(1.6);
    expect(rimStrokeWidth(1.6, 16, "mini")).toBe(5);
    expect(rimStrokeWidth(1.6, 32, "full")).toBeCloseTo(3.125);
    const { container } = render(<AgentAvatar agent={{ slug: "c", emoji: "🌱", configLoaded: true }} size={16} />);
    const body = container.querySelector("[data-being-body]")!;
    expect(body.getAttribute("stroke-width")).toBe("5");
    expect(body.getAttribute("r")).toBe("27.5");
  });
});

describe("BeingsPage", () => {
  it("shows every palette being and each plain class once", async () => {
    const { default: BeingsPage } = await import("./BeingsPage");
    const { container } = render(<BeingsPage />);
    const palette = container.querySelectorAll("[data-being-card] [data-agent-avatar]");
    expect([...palette].map((el) => (el as HTMLElement).dataset.being)).toHaveLength(12);
    const classes = container.querySelectorAll('section[aria-label="Classes"] [data-agent-avatar]');
    expect(new Set([...classes].map((el) => (el as HTMLElement).dataset.being))).toEqual(
      new Set(["ops:plain", "scout:plain", "support:plain", "coord:plain", "placeholder"]),
    );
  });
});
