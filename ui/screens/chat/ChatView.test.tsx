import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Message } from "../../core/store/types";
import { lastAnnounced } from "../common/Announcer";
import { agentRecord } from "../frame/testAgents";
import { ChatView } from "./ChatView";
import { useSearchUi } from "../../core/search/state";
import { KEEP_SCREENS, WINDOW_FIRST, WINDOW_PAGE, needsOlder, trimmable, trimmableBelow } from "./useMessageWindow";

const ROW = 100; // every message is drawn 100 px tall
const VIEW = 500; // in a view 500 px tall

const message = (n: number): Message => ({ id: `m${n}`, role: n % 2 ? "user" : "assistant", content: `message ${n}`, timestamp: new Date(0) });
const messagesUpTo = (n: number) => Array.from({ length: n }, (_, i) => message(i + 1));

/**
 * A layout for jsdom: the transcript's rendered messages stacked ROW px each in
 * a VIEW px window, so the chat view's scrolling can be followed in numbers.
 */
function installLayout() {
  let scrollTop = 0;
  const isView = (el: Element) => el.hasAttribute("data-chat-view");
  const view = () => document.querySelector<HTMLElement>("[data-chat-view]");
  const rows = () => [...(view()?.querySelectorAll<HTMLElement>("[data-message-id]") ?? [])];
  const height = () => Math.max(rows().length * ROW, VIEW);
  const clamp = (top: number) => Math.max(0, Math.min(top, height() - VIEW));
  const saved: [object, string, PropertyDescriptor | undefined][] = [];
  const override = (proto: object, name: string, desc: PropertyDescriptor) => {
    saved.push([proto, name, Object.getOwnPropertyDescriptor(proto, name)]);
    Object.defineProperty(proto, name, { configurable: true, ...desc });
  };
  const plain = (proto: object, name: string) => Object.getOwnPropertyDescriptor(proto, name);
  const top0 = plain(Element.prototype, "scrollTop");
  override(Element.prototype, "scrollTop", {
    get(this: Element) {
      return isView(this) ? scrollTop : top0?.get?.call(this);
    },
    set(this: Element, v: number) {
      if (isView(this)) scrollTop = clamp(v);
      else top0?.set?.call(this, v);
    },
  });
  override(Element.prototype, "scrollHeight", {
    get(this: Element) {
      return isView(this) ? height() : 0;
    },
  });
  override(Element.prototype, "clientHeight", {
    get(this: Element) {
      return isView(this) ? VIEW : 0;
    },
  });
  override(Element.prototype, "scrollTo", {
    value(this: Element, opts: ScrollToOptions) {
      if (!isView(this)) return;
      scrollTop = clamp(opts.top ?? scrollTop);
      this.dispatchEvent(new Event("scroll"));
    },
  });
  override(Element.prototype, "getBoundingClientRect", {
    value(this: Element) {
      const at = rows().indexOf(this as HTMLElement);
      const top = at >= 0 ? at * ROW - scrollTop : 0;
      return { top, bottom: top + (at >= 0 ? ROW : VIEW), left: 0, right: 0, width: 0, height: ROW, x: 0, y: top, toJSON() {} } as DOMRect;
    },
  });
  return {
    restore: () => {
      for (const [proto, name, desc] of saved.reverse()) {
        if (desc) Object.defineProperty(proto, name, desc);
        else delete (proto as Record<string, unknown>)[name];
      }
    },
    /** The reader scrolls (a wheel first, so it is the reader and not the view). */
    readerScrollsTo(top: number) {
      const el = view()!;
      act(() => {
        el.dispatchEvent(new Event("wheel"));
        el.scrollTop = top;
        el.dispatchEvent(new Event("scroll"));
      });
    },
    shownIds: () => rows().map((r) => r.getAttribute("data-message-id")),
    topOf: (id: string) => document.querySelector(`[data-message-id="${id}"]`)!.getBoundingClientRect().top,
    atEnd: () => scrollTop === clamp(Infinity),
    scrollTop: () => scrollTop,
  };
}

function Chat({ messages, force = 0 }: { messages: Message[]; force?: number }) {
  return (
    <ChatView agent={agentRecord("ada")} chatKey="ada" messages={messages} thinking={false} forceScrollCounter={force} attentionScrollCounter={0} />
  );
}

describe("the transcript's window", () => {
  let layout: ReturnType<typeof installLayout>;
  beforeEach(() => {
    layout = installLayout();
  });
  afterEach(() => {
    layout.restore();
    useSearchUi.getState().closeFind();
  });

  it("opens a long chat with its last messages, at the end, in the first frame", () => {
    render(<Chat messages={messagesUpTo(100)} />);
    const shown = layout.shownIds();
    expect(shown.at(-1)).toBe("m100");
    expect(shown.length).toBeLessThan(100);
    expect(shown.length).toBeGreaterThanOrEqual(WINDOW_FIRST);
    expect(layout.atEnd()).toBe(true);
  });

  it("brings older messages in above a reader who scrolls up, without moving what they read", () => {
    render(<Chat messages={messagesUpTo(100)} />);
    const first = layout.shownIds()[0]!;
    layout.readerScrollsTo(ROW * 2);
    // The message that was first is still where the reader saw it: 200 px above the view.
    expect(layout.topOf(first)).toBe(-ROW * 2);
    expect(layout.shownIds()[0]).not.toBe(first);
    layout.readerScrollsTo(0);
    layout.readerScrollsTo(0);
    expect(layout.shownIds().length).toBeGreaterThan(3 * WINDOW_FIRST - 1);
  });

  it("keeps a reader's place while new output arrives, and offers the way back to the end", () => {
    const list = messagesUpTo(40);
    const { rerender } = render(<Chat messages={list} />);
    layout.readerScrollsTo(ROW * 3);
    layout.readerScrollsTo(ROW * 3);
    const reading = layout.shownIds()[5]!;
    const before = layout.topOf(reading);
    expect(screen.getByRole("button", { name: "Jump to latest" })).toBeTruthy();

    rerender(<Chat messages={[...list, message(41), message(42)]} force={1} />);
    act(() => {
      rerender(<Chat messages={[...list, message(41), message(42), message(43)]} force={2} />);
    });
    expect(layout.topOf(reading)).toBe(before);
    expect(layout.atEnd()).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Jump to latest" }));
    expect(layout.atEnd()).toBe(true);
    expect(layout.shownIds().at(-1)).toBe("m43");
    expect(screen.queryByRole("button", { name: "Jump to latest" })).toBeNull();
  });

  it("follows the end while replies keep coming, letting go of what is far above", () => {
    let list = messagesUpTo(10);
    const { rerender } = render(<Chat messages={list} />);
    for (let n = 11; n <= 50; n++) {
      list = [...list, message(n)];
      rerender(<Chat messages={list} force={n} />);
    }
    expect(layout.atEnd()).toBe(true);
    expect(layout.shownIds().at(-1)).toBe("m50");
    // About four views' worth stays: the view and what lies above it.
    expect(layout.shownIds().length).toBeLessThanOrEqual((VIEW * 4) / ROW + 5);
  }, 20_000);

  it("shows a message found far back with a window of its own, bounded however the reader scrolls", () => {
    // jsdom has no CSS.escape; the found message is looked up by a plain id here.
    const css = ((globalThis as { CSS?: { escape?: (s: string) => string } }).CSS ??= {});
    css.escape ??= (s) => s;
    const list = messagesUpTo(2000);
    render(<Chat messages={list} />);
    const bound = (VIEW * (2 * KEEP_SCREENS + 1)) / ROW + 2 * WINDOW_PAGE;
    act(() => {
      useSearchUi.getState().openFind("ada", "message");
      useSearchUi.getState().show({ where: { chatKey: "ada" }, seq: 100, messageId: "m100", words: ["message"] });
    });
    let shown = layout.shownIds();
    expect(shown).toContain("m100");
    expect(shown.length).toBeLessThanOrEqual(bound);
    expect(screen.getByRole("button", { name: "Jump to latest" })).toBeTruthy();

    // Reading on downwards brings the newer messages in and lets go of those left behind.
    for (let i = 0; i < 30; i++) layout.readerScrollsTo(layout.scrollTop() + ROW * 3);
    shown = layout.shownIds();
    expect(Number(shown.at(-1)!.slice(1))).toBeGreaterThan(150);
    expect(shown).not.toContain("m100");
    expect(shown.length).toBeLessThanOrEqual(bound);
    // ...and reading back up, those far below.
    for (let i = 0; i < 30; i++) layout.readerScrollsTo(layout.scrollTop() - ROW * 3);
    expect(layout.shownIds().length).toBeLessThanOrEqual(bound);

    fireEvent.click(screen.getByRole("button", { name: "Jump to latest" }));
    expect(layout.atEnd()).toBe(true);
    expect(layout.shownIds().at(-1)).toBe("m2000");
    expect(layout.shownIds().length).toBeLessThanOrEqual(bound);
  }, 20_000);
});

describe("messages rising into place", () => {
  let layout: ReturnType<typeof installLayout>;
  beforeEach(() => {
    layout = installLayout();
  });
  afterEach(() => layout.restore());
  const risen = () => [...document.querySelectorAll("[data-arrived]")].map((el) => el.closest("[data-message-id]")?.getAttribute("data-message-id") ?? el.getAttribute("data-message-id"));

  it("only a message that comes in at the end rises; history merged in above what was shown appears", () => {
    const shown = [message(5), message(6)];
    const { rerender } = render(<Chat messages={shown} />);
    expect(risen()).toEqual([]);
    // The daemon's copy of the chat brings older messages above, and one between.
    rerender(<Chat messages={[message(1), message(2), message(5), message(3), message(6)]} />);
    expect(risen()).toEqual([]);
    rerender(<Chat messages={[message(1), message(2), message(5), message(3), message(6), message(7)]} />);
    expect(risen()).toEqual(["m7"]);
  });
});

describe("a reply read out", () => {
  let layout: ReturnType<typeof installLayout>;
  beforeEach(() => {
    layout = installLayout();
  });
  afterEach(() => {
    layout.restore();
    vi.restoreAllMocks();
  });

  it("is said once, whole, when it finishes, and a chat opened on a finished reply says nothing", () => {
    const reply = (content: string, streaming: boolean): Message => ({ id: "r1", role: "assistant", content, streaming, timestamp: new Date(0) });
    const { rerender, unmount } = render(<Chat messages={[message(1), reply("Half", true)]} />);
    const said = lastAnnounced();
    rerender(<Chat messages={[message(1), reply("Half a **thought**, then more", true)]} />);
    expect(lastAnnounced()).toBe(said);
    rerender(<Chat messages={[message(1), reply("Half a **thought**, then all of it.", false)]} />);
    expect(lastAnnounced()).toBe("ada: Half a thought, then all of it.");
    const after = lastAnnounced();
    rerender(<Chat messages={[message(1), reply("Half a **thought**, then all of it.", false)]} />);
    expect(lastAnnounced()).toBe(after);
    unmount();
    render(<Chat messages={[message(1), { ...reply("Already here.", false), id: "r2" }]} />);
    expect(lastAnnounced()).toBe(after);
  });

  it("waits for a long ending laid out over several renders, and says it whole", async () => {
    const reply = (content: string, streaming: boolean): Message => ({ id: "r3", role: "assistant", content, streaming, timestamp: new Date(0) });
    const { rerender } = render(<Chat messages={[message(1), reply("Start.", true)]} />);
    const before = lastAnnounced();
    // A slow page: each render has room to lay out only one new paragraph.
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 20));
    const paragraphs = ["Start.", "One.", "Two.", "Three.", "Four."];
    rerender(<Chat messages={[message(1), reply(paragraphs.join("\n\n"), false)]} />);
    expect(document.querySelector("[data-revealing]")).toBeTruthy();
    expect(lastAnnounced()).toBe(before);
    // Its paragraphs read apart, not run into one another.
    await waitFor(() => expect(lastAnnounced()).toBe(`ada: ${paragraphs.join(" ")}`));
  });
});

describe("window rules", () => {
  const box = (scrollTop: number, scrollHeight: number) => ({ scrollTop, scrollHeight, clientHeight: 500 });
  it.each([
    ["nothing older to bring", 0, box(0, 400), false],
    ["the window does not fill two views", 5, box(0, 900), true],
    ["the reader is within a view of the top", 5, box(400, 3000), true],
    ["the reader is further down", 5, box(600, 3000), false],
  ])("older messages: %s", (_name, start, scroll, expected) => {
    expect(needsOlder(start, scroll)).toBe(expected);
  });

  it("lets go only of whole messages far above the view, several at a time, never the last", () => {
    const bottoms = Array.from({ length: 30 }, (_, i) => (i + 1) * 100);
    // 3000 px of content, 500 px view: what ends above 1000 px may go.
    expect(trimmable(bottoms, box(2500, 3000))).toBe(9);
    expect(trimmable(bottoms.slice(0, 12), box(700, 1200))).toBe(0);
    expect(trimmable([100, null, 200, 300, 400, 5000], box(4500, 5000))).toBe(5);
  });

  it("lets go only of whole messages far below the view, several at a time, never the first", () => {
    const tops = Array.from({ length: 30 }, (_, i) => i * 100);
    // The view at 0–500 px: what starts below 2000 px may go.
    expect(trimmableBelow(tops, box(0, 3000))).toBe(9);
    // Only two start below 2000 px: too few to be worth it.
    expect(trimmableBelow(tops.slice(0, 23), box(0, 2300))).toBe(0);
    expect(trimmableBelow([0, 5000, null, 5100, 5200, 5300], box(0, 5400))).toBe(5);
  });
});
