import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { daemonHealth, RESTARTING_NOTICE, UNREACHABLE_NOTICE, type DaemonState } from "../core/daemonHealth";
import { fakeFetch, json } from "../core/testing/fakeFetch";
import { EngineNotice, EngineRecoveryOverlay } from "./EngineNotice";

const show = (state: DaemonState) => act(() => daemonHealth.store.setState(state, true));

afterEach(() => {
  daemonHealth.store.setState({ kind: "ok" }, true);
  vi.unstubAllGlobals();
});

describe("the engine notice and the recovery screen over the window", () => {
  it.each([
    [{ kind: "ok" }, null, false],
    [{ kind: "checking" }, null, false],
    [{ kind: "restarting" }, RESTARTING_NOTICE, false],
    [{ kind: "unreachable" }, UNREACHABLE_NOTICE, false],
    [{ kind: "failed", health: { status: "failed", error: "Tamsel's engine stopped unexpectedly", log_tail: ["Killed"] } }, null, true],
  ] as [DaemonState, string | null, boolean][])("%j: notice %j, recovery screen %s", (state, notice, recovery) => {
    show(state);
    const { container } = render(
      <>
        <EngineNotice />
        <EngineRecoveryOverlay />
      </>,
    );
    expect(container.querySelector("[data-engine-notice]")?.textContent ?? null).toBe(notice);
    expect(container.querySelector("[data-recovery-over-window] [data-recovery-screen]") !== null).toBe(recovery);
    if (recovery) {
      expect(container.querySelector("[data-recovery-error]")!.textContent).toBe("Tamsel's engine stopped unexpectedly");
      expect(container.querySelector("[data-recovery-tail]")!.textContent).toBe("Killed");
    }
  });

  it("Retry looks at the engine again and leaves the window to the app once it answers", async () => {
    fakeFetch(() => json({ service: "quord", protocol: "tamsel.quord/1" }));
    show({ kind: "failed", health: { status: "failed", error: "gone", log_tail: [] } });
    const { container } = render(<EngineRecoveryOverlay />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    });
    await act(async () => {});
    expect(daemonHealth.state.kind).toBe("ok");
    expect(container.querySelector("[data-recovery-over-window]")).toBeNull();
  });

  it("takes the keyboard into the screen, keeps it there, and gives it back when the engine returns", () => {
    const box = document.body.appendChild(document.createElement("textarea"));
    box.focus();
    show({ kind: "failed", health: { status: "failed", error: "gone", log_tail: [] } });
    render(<EngineRecoveryOverlay />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Retry" }));
    screen.getByText("Troubleshooting").focus();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Retry" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.getByRole("dialog", { name: "Tamsel's engine stopped" })).toBeTruthy();
    show({ kind: "ok" });
    expect(document.activeElement).toBe(box);
    box.remove();
  });
});
