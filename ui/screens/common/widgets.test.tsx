import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog, typedConfirmationMatches } from "./ConfirmDialog";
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
