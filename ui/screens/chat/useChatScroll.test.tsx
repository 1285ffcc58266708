import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createThrottle, useChatScroll, type ChatScrollInputs } from "./useChatScroll";

describe("createThrottle", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs at once, then at most once per interval with one trailing call, and can be cancelled", () => {
    const fn = vi.fn();
    const t = createThrottle(fn, 100);
    t.call();
    t.call();
    t.call();
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(100);
    expect(fn).toHaveBeenCalledTimes(2);
    t.call();
    t.cancel();
    vi.advanceTimersByTime(500);
    expect(fn).toHaveBeenCalledTimes(2);
  });
});

/** Lets fake time pass, with React's updates inside it. */
const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

/** How tall the harness's content is (2000 px unless a test grows it). */
let contentHeight = 2000;

/** A transcript whose geometry the test controls: `contentHeight` px of content in a 500 px window. */
function Harness(props: ChatScrollInputs & { onScrollTo: (to: ScrollToOptions) => void }) {
  const { ref } = useChatScroll(props);
  return (
    <div
      ref={(el) => {
        ref.current = el;
        if (!el || (el as unknown as { _wired?: boolean })._wired) return;
        (el as unknown as { _wired?: boolean })._wired = true;
        Object.defineProperty(el, "scrollHeight", { configurable: true, get: () => contentHeight });
        Object.defineProperty(el, "clientHeight", { configurable: true, get: () => 500 });
        el.scrollTo = ((opts: ScrollToOptions) => {
          props.onScrollTo(opts);
          el.scrollTop = contentHeight - 500;
        }) as typeof el.scrollTo;
      }}
    >
      <div />
    </div>
  );
}

describe("useChatScroll", () => {
  beforeEach(() => {
    contentHeight = 2000;
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  const base: ChatScrollInputs = { chatKey: "ada", messageCount: 3, changeToken: 0, forceScrollCounter: 0, attentionScrollCounter: 0 };

  it("leaves a reader who scrolled up in place, except for attention", () => {
    const onScrollTo = vi.fn();
    const { container, rerender } = render(<Harness {...base} onScrollTo={onScrollTo} />);
    advance(1000);
    // The first list jumps to the end at once; a smooth glide would show the whole transcript scrolling by.
    expect(onScrollTo).toHaveBeenCalledWith({ top: 2000, behavior: "instant" });
    onScrollTo.mockClear();

    const el = container.firstChild as HTMLDivElement;
    act(() => {
      el.dispatchEvent(new Event("wheel"));
      el.scrollTop = 900; // 600 px above the end
      el.dispatchEvent(new Event("scroll"));
    });

    rerender(<Harness {...base} changeToken={1} forceScrollCounter={1} onScrollTo={onScrollTo} />);
    advance(500);
    expect(onScrollTo).not.toHaveBeenCalled();

    rerender(<Harness {...base} changeToken={2} forceScrollCounter={1} attentionScrollCounter={1} onScrollTo={onScrollTo} />);
    advance(500);
    expect(onScrollTo.mock.calls).toEqual([[{ top: 2000, behavior: "smooth" }]]);
  });

  it("follows new output while the reader is near the end", () => {
    const onScrollTo = vi.fn();
    const { container, rerender } = render(<Harness {...base} onScrollTo={onScrollTo} />);
    advance(1000);
    const el = container.firstChild as HTMLDivElement;
    act(() => {
      el.dispatchEvent(new Event("wheel"));
      el.scrollTop = 1400; // 100 px above the end
      el.dispatchEvent(new Event("scroll"));
    });
    onScrollTo.mockClear();
    rerender(<Harness {...base} changeToken={1} onScrollTo={onScrollTo} />);
    advance(200);
    expect(onScrollTo.mock.calls).toEqual([[{ top: 2000, behavior: "smooth" }]]);
  });

  it("follows output that grew without a change in the store, unless the reader scrolled away", () => {
    const grown: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly callback: () => void) {}
        observe() {
          grown.push(this.callback);
        }
        disconnect() {}
      },
    );
    try {
      const onScrollTo = vi.fn();
      const { container } = render(<Harness {...base} onScrollTo={onScrollTo} />);
      advance(1000);
      expect(grown).toHaveLength(1);
      onScrollTo.mockClear();
      contentHeight = 2300;
      act(() => {
        grown[0]();
        vi.advanceTimersByTime(200);
      });
      expect(onScrollTo.mock.calls).toEqual([[{ top: 2300, behavior: "smooth" }]]);

      const el = container.firstChild as HTMLDivElement;
      act(() => {
        el.dispatchEvent(new Event("wheel"));
        el.scrollTop = 600;
        el.dispatchEvent(new Event("scroll"));
      });
      onScrollTo.mockClear();
      contentHeight = 2600;
      act(() => {
        grown[0]();
        vi.advanceTimersByTime(200);
      });
      expect(onScrollTo).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("keeps following when the scroll event of its own jump comes after more output, however late", () => {
    const onScrollTo = vi.fn();
    const { container, rerender } = render(<Harness {...base} onScrollTo={onScrollTo} />);
    advance(1000);
    const el = container.firstChild as HTMLDivElement;
    onScrollTo.mockClear();
    // The jump's scroll event arrives half a second later, when the page has grown by pages.
    contentHeight = 6000;
    act(() => {
      vi.advanceTimersByTime(500);
      el.dispatchEvent(new Event("scroll"));
    });
    rerender(<Harness {...base} changeToken={1} onScrollTo={onScrollTo} />);
    advance(200);
    expect(onScrollTo.mock.calls).toEqual([[{ top: 6000, behavior: "instant" }]]);

    // Dragging the scroll bar up (no wheel, key or touch) is the reader leaving the end, even
    // while the view is still ours.
    onScrollTo.mockClear();
    contentHeight = 7000;
    act(() => {
      el.dispatchEvent(new Event("scroll"));
      el.scrollTop = 2000;
      el.dispatchEvent(new Event("scroll"));
    });
    contentHeight = 7400;
    rerender(<Harness {...base} changeToken={2} onScrollTo={onScrollTo} />);
    advance(200);
    expect(onScrollTo).not.toHaveBeenCalled();
  });

  it("jumps to output that grew more than a view past the followed end, and glides to less", () => {
    const onScrollTo = vi.fn();
    const { rerender } = render(<Harness {...base} onScrollTo={onScrollTo} />);
    advance(1000);
    onScrollTo.mockClear();
    contentHeight = 2400; // 400 px more: within a view
    rerender(<Harness {...base} changeToken={1} onScrollTo={onScrollTo} />);
    advance(200);
    contentHeight = 9000; // a long stretch arrived between two drawn frames
    rerender(<Harness {...base} changeToken={2} onScrollTo={onScrollTo} />);
    advance(200);
    expect(onScrollTo.mock.calls).toEqual([[{ top: 2400, behavior: "smooth" }], [{ top: 9000, behavior: "instant" }]]);
  });
});
