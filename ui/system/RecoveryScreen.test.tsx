import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { RecoveryScreen } from "./RecoveryScreen";

const PORT_TEXT = "Port 9410 is in use by another program. Close it, then click Retry.";

describe("RecoveryScreen", () => {
  it.each([
    ["a failure with an empty tail", { status: "failed", error: PORT_TEXT, log_tail: [] }, true, false],
    ["a failure with a tail", { status: "failed", error: "boom", log_tail: ["Traceback", "Error: x"] }, true, true],
    ["attempts that ran out", { status: "starting", error: null, log_tail: [] }, false, false],
    ["no record at all", null, false, false],
  ])("shows %s", (_name, health, hasError, hasTail) => {
    const { container } = render(<RecoveryScreen health={health} onRetry={() => {}} restart={async () => null} />);
    expect(screen.getByText("Tamsel's engine didn't start")).toBeTruthy();
    expect(container.querySelector("[data-recovery-error]") !== null).toBe(hasError);
    expect(container.querySelector("[data-recovery-tail]") !== null).toBe(hasTail);
    if (hasError) expect(screen.getByText(health!.error!)).toBeTruthy();
    if (hasTail) expect(container.querySelector("[data-recovery-tail]")!.textContent).toBe("Traceback\nError: x");
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(screen.getByText("Troubleshooting")).toBeTruthy();
  });

  it("runs one restart for two quick clicks, shows Retrying… meanwhile, then hands back", async () => {
    let finish: () => void = () => {};
    const restart = vi.fn(() => new Promise<null>((r) => (finish = () => r(null))));
    const onRetry = vi.fn();
    render(<RecoveryScreen health={null} onRetry={onRetry} restart={restart} />);
    const button = screen.getByRole("button", { name: "Retry" });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(restart).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Retrying…" })).toHaveProperty("disabled", true);
    await act(async () => finish());
    expect(onRetry).toHaveBeenCalledTimes(1);
  });

  it("hands back even when the restart fails", async () => {
    const onRetry = vi.fn();
    render(<RecoveryScreen health={null} onRetry={onRetry} restart={() => Promise.reject(new Error("no shell"))} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    });
    expect(onRetry).toHaveBeenCalledTimes(1);
  });
});
