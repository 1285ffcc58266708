import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog, typedConfirmationMatches } from "./ConfirmDialog";
import { Menu, type MenuItem } from "./Menu";
import { showToast, Toast, useToast } from "./Toast";

describe("ConfirmDialog", () => {
  it.each([
    ["  Delete ", "delete", true],
    ["DELETE", "Delete", true],
    ["delet", "delete", false],
    ["delete it", "delete", false],
  ])("typed %j against %j → %s", (typed, word, ok) => {
    expect(typedConfirmationMatches(typed, word)).toBe(ok);
  });

  it("enables confirm only once the word is typed, and cannot be closed while busy", () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const { rerender } = render(
      <ConfirmDialog title="Delete Ada?" body="Gone for good." confirmLabel="Delete" danger typedWord="ada" onConfirm={onConfirm} onCancel={onCancel} />,
    );
    const confirm = screen.getByText("Delete").closest("button")!;
    expect(confirm.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Type ada to confirm"), { target: { value: " ADA " } });
    expect(confirm.disabled).toBe(false);
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);

    rerender(
      <ConfirmDialog title="Delete Ada?" body="Gone for good." confirmLabel="Delete" busy busyLabel="Deleting…" onConfirm={onConfirm} onCancel={onCancel} />,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByText("Deleting…")).toBeTruthy();
    expect(screen.getByText("Cancel").closest("button")!.disabled).toBe(true);
  });
});

describe("Toast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    useToast.setState({ message: null });
  });

  it("goes away after 4500 ms, restarting the wait for a new message", () => {
    render(<Toast />);
    act(() => showToast("First"));
    act(() => {
      vi.advanceTimersByTime(4000);
    });
    act(() => showToast("Second"));
    act(() => {
      vi.advanceTimersByTime(4000);
    });
    expect(screen.getByText("Second")).toBeTruthy();
    act(() => {
      vi.advanceTimersByTime(500);
    });
    expect(screen.queryByText("Second")).toBeNull();
  });

  it("can be dismissed", () => {
    render(<Toast />);
    act(() => showToast("Saved"));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Saved")).toBeNull();
  });
});

describe("Menu", () => {
  const items = (): MenuItem[] => [
    { label: "Configure agent" },
    { label: "Hide from sidebar", disabled: true },
    { label: "Rename" },
    { label: "Delete", danger: true },
  ];
  const focused = () => (document.activeElement as HTMLElement | null)?.textContent;

  it("keeps the focused item when its owner re-renders, and moves with the arrow keys past disabled items", () => {
    const onClose = vi.fn();
    const { rerender } = render(<Menu x={10} y={10} items={items()} label="Ada actions" onClose={onClose} />);
    expect(focused()).toBe("Configure agent");
    const menu = screen.getByRole("menu");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(focused()).toBe("Rename");
    // A new item list with the same items, as every render of the sidebar makes.
    rerender(<Menu x={10} y={10} items={items()} label="Ada actions" onClose={onClose} />);
    expect(focused()).toBe("Rename");
    for (const [key, label] of [
      ["ArrowDown", "Delete"],
      ["ArrowDown", "Configure agent"],
      ["ArrowUp", "Delete"],
      ["Home", "Configure agent"],
      ["End", "Delete"],
    ]) {
      fireEvent.keyDown(menu, { key });
      expect(focused()).toBe(label);
    }
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("focuses the first item again when it shows another view", () => {
    const { rerender } = render(<Menu x={10} y={10} items={items()} label="Team actions" onClose={() => {}} />);
    fireEvent.keyDown(screen.getByRole("menu"), { key: "End" });
    rerender(<Menu x={10} y={10} heading="Remove from Team" items={[{ label: "Ada" }, { label: "Bo" }]} label="Remove from Team" onClose={() => {}} />);
    expect(focused()).toBe("Ada");
  });
});
