import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Message } from "../../core/store/types";
import { MessageView } from "./MessageView";

const reply = (content: string, extra: Partial<Message> = {}): Message => ({
  id: "r1",
  role: "assistant",
  content,
  timestamp: new Date(2024, 0, 1, 9, 5),
  ...extra,
});

afterEach(() => {
  delete window.__TAMSEL__;
  vi.restoreAllMocks();
});

describe("rendered agent text", () => {
  it("renders injection attempts inert", () => {
    const text = [
      "Hello <script>window.pwned = 1</script> <b>bold?</b>",
      '<img src="x" onerror="window.pwned = 2">',
      "[run me](javascript:alert(1)) and [data](data:text/html,hi)",
      "![tracker](https://tracker.example.com/p.gif) ![inline](data:image/png;base64,iVBORw0KGgo=)",
    ].join("\n\n");
    const { container } = render(<MessageView message={reply(text)} agent={{ slug: "ada", name: "Ada" }} />);
    expect(container.querySelector("script")).toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toContain("<script>window.pwned = 1</script>");
    expect(container.textContent).toContain('<img src="x" onerror="window.pwned = 2">');
    const images = [...container.querySelectorAll("img")].map((i) => i.getAttribute("src"));
    expect(images).toEqual(["data:image/png;base64,iVBORw0KGgo="]);
    const hrefs = [...container.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    expect(hrefs).toEqual(["https://tracker.example.com/p.gif"]);
    expect(screen.getByText("run me").tagName).toBe("SPAN");
    expect(container.querySelector("[onerror]")).toBeNull();
  });

  it("opens web links through the shell and never navigates the page", async () => {
    const invoke = vi.fn(async () => null);
    window.__TAMSEL__ = { invoke };
    render(<MessageView message={reply("See [docs](https://example.com/docs) and [mail](mailto:a@b.c)")} />);
    const link = screen.getByText("docs");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(async () => {
      link.dispatchEvent(click);
    });
    expect(click.defaultPrevented).toBe(true);
    expect(invoke).toHaveBeenCalledWith("opener:open_url", { url: "https://example.com/docs" });
    await act(async () => {
      fireEvent.click(screen.getByText("mail"));
    });
    expect(invoke).toHaveBeenCalledWith("opener:open_url", { url: "mailto:a@b.c" });
  });

  it("scrolls to a footnote inside the same message", () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    render(<MessageView message={reply("A claim.[^1]\n\n[^1]: The source.")} />);
    const ref = document.querySelector("a[data-footnote-ref]") as HTMLAnchorElement;
    expect(ref).not.toBeNull();
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    ref.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(scroll).toHaveBeenCalledTimes(1);
    // It is the note itself that comes into view, not the marker that was clicked.
    const target = scroll.mock.contexts[0] as HTMLElement;
    expect(target.tagName).toBe("LI");
    expect(target.textContent).toContain("The source.");
  });

  it("repairs a squashed table into a real table", () => {
    const { container } = render(<MessageView message={reply("| a | b | --- | --- | 1 | 2 |")} />);
    const table = container.querySelector("table");
    expect(table).not.toBeNull();
    expect(within(table!).getAllByRole("row")).toHaveLength(2);
  });
});

describe("copy", () => {
  it.each([
    ["a working clipboard", true, "Copied"],
    ["a refused clipboard", false, "Copy failed"],
  ])("with %s reads %s", async (_name, works, label) => {
    const writeText = vi.fn(async () => {
      if (!works) throw new Error("denied");
    });
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    document.execCommand = vi.fn(() => false);
    render(<MessageView message={reply("Answer")} />);
    await act(async () => {
      fireEvent.click(screen.getByText("Copy"));
    });
    expect(writeText).toHaveBeenCalledWith("Answer");
    expect(screen.getByText(label)).toBeTruthy();
  });
});

describe("message layout", () => {
  it("draws nothing for a finished quiet reply, and a notice without its emoji", () => {
    const { container } = render(<MessageView message={reply("**HEARTBEAT_OK**.")} />);
    expect(container.innerHTML).toBe("");
    render(<MessageView message={{ ...reply("⚠️ Turn error"), role: "system", variant: "warning" }} />);
    expect(screen.getByText("Turn error")).toBeTruthy();
  });

  it("shows the steer state of a user message sent while the agent worked", () => {
    render(
      <MessageView
        message={{ ...reply("stop that"), role: "user", steer: { id: "s1", mode: "interrupt", state: "waiting" } }}
      />,
    );
    expect(screen.getByText("Stopping to read this…")).toBeTruthy();
  });
});

describe("records that do not have the expected shape", () => {
  const plan = (brief: unknown) =>
    reply("Plan set.", {
      toolCalls: [{ name: "TodoWrite", status: "done", toolUseId: "p1", brief } as never],
    });

  it.each([
    ["steps that are not a list", { kind: "plan", key: "", plan: { title: "Tidy", steps: "oops" } }, "Tidy", null, []],
    [
      "a step whose status is an object member name",
      { kind: "plan", key: "", plan: { steps: [{ label: "One", status: "constructor" }, { label: "Two", status: "completed" }] } },
      "Plan",
      "1 of 2",
      ["pending", "done"],
    ],
  ])("a plan brief with %s still draws its card", (_name, brief, title, count, states) => {
    const { container } = render(<MessageView message={plan(brief)} planMessageId="r1" />);
    const card = container.querySelector("[data-plan-card]")!;
    expect(card.querySelector(".plan-title")!.textContent).toBe(title);
    expect(card.querySelector(".plan-count")?.textContent ?? null).toBe(count);
    expect([...card.querySelectorAll(".plan-step")].map((step) => step.getAttribute("data-step-state"))).toEqual(states);
  });

  it("shows a message that cannot be drawn as its text, and the chat goes on", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const broken = reply("The answer is 42.", {
      id: "bad",
      attachments: [{ filename: { not: "text" }, filepath: "a.txt", type: "text/plain" } as never],
    });
    render(
      <>
        <MessageView message={broken} />
        <MessageView message={reply("Still here.", { id: "good" })} />
      </>,
    );
    const fallback = document.querySelector('[data-message-id="bad"][data-unreadable]')!;
    expect(fallback.textContent).toContain("Part of this message could not be shown.");
    expect(fallback.textContent).toContain("The answer is 42.");
    expect(screen.getByText("Still here.")).toBeTruthy();
  });
});
