import { fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";
import { tabStops, useDialogFocus } from "./dialogFocus";
import { Menu } from "./Menu";

const focused = () => document.activeElement as HTMLElement;
const press = (key: string, shiftKey = false) => fireEvent.keyDown(focused(), { key, shiftKey });

afterEach(() => {
  document.body.innerHTML = "";
});

/** A button that opens `what`, which closes itself through the function it is given. */
function Opener({ label, what }: { label: string; what: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        {label}
      </button>
      {open && what(() => setOpen(false))}
    </>
  );
}

function Dialog({ name, onClose, children }: { name: string; onClose: () => void; children?: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogFocus(ref, { onEscape: onClose });
  return (
    <div ref={ref} role="dialog" aria-modal="true" aria-label={name}>
      <button type="button" autoFocus>
        {name} first
      </button>
      {children}
    </div>
  );
}

describe("a modal dialog", () => {
  it("holds Tab inside the confirmation and gives the focus back to its opener on Escape", () => {
    render(<Opener label="Stop" what={(close) => <ConfirmDialog title="Stop Ada?" body="Sure?" confirmLabel="Stop agent" onConfirm={close} onCancel={close} />} />);
    screen.getByText("Stop").focus();
    fireEvent.click(screen.getByText("Stop"));
    expect(focused().textContent).toBe("Cancel");
    press("Tab", true);
    expect(focused().textContent).toBe("Stop agent");
    press("Tab");
    expect(focused().textContent).toBe("Cancel");
    press("Escape");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(focused().textContent).toBe("Stop");
  });

  it("closes only the innermost of two on Escape", () => {
    render(
      <Opener
        label="Settings"
        what={(closeOuter) => (
          <Dialog name="Outer" onClose={closeOuter}>
            <Opener label="Ask" what={(closeInner) => <Dialog name="Inner" onClose={closeInner} />} />
          </Dialog>
        )}
      />,
    );
    fireEvent.click(screen.getByText("Settings"));
    screen.getByText("Ask").focus();
    fireEvent.click(screen.getByText("Ask"));
    press("Escape");
    expect(screen.queryByRole("dialog", { name: "Inner" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Outer" })).toBeTruthy();
    expect(focused().textContent).toBe("Ask");
    press("Escape");
    expect(screen.queryByRole("dialog", { name: "Outer" })).toBeNull();
  });

  it("counts a closed details' summary as a stop and not what it hides", () => {
    render(
      <Dialog name="Permissions" onClose={() => {}}>
        <details>
          <summary>Advanced: tool rules</summary>
          <input aria-label="Rule" />
        </details>
      </Dialog>,
    );
    const root = screen.getByRole("dialog");
    expect(tabStops(root).map((el) => el.textContent || el.getAttribute("aria-label"))).toEqual(["Permissions first", "Advanced: tool rules"]);
    screen.getByText("Advanced: tool rules").focus();
    press("Tab");
    expect(focused().textContent).toBe("Permissions first");
    (root.querySelector("details") as HTMLDetailsElement).open = true;
    expect(tabStops(root)).toHaveLength(3);
  });
});

describe("a menu", () => {
  const items = (close: () => void, ask: () => void) => [{ label: "Configure agent", onSelect: close }, { label: "Delete", onSelect: ask }];

  function Row() {
    const [menu, setMenu] = useState(false);
    const [asking, setAsking] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setMenu(true)}>
          Ada
        </button>
        <button type="button">Bo</button>
        {menu && <Menu x={0} y={0} label="Ada actions" items={items(() => {}, () => setAsking(true))} onClose={() => setMenu(false)} />}
        {asking && <ConfirmDialog title="Delete Ada?" body="" confirmLabel="Delete" onConfirm={() => setAsking(false)} onCancel={() => setAsking(false)} />}
      </>
    );
  }

  const open = () => {
    screen.getByText("Ada").focus();
    fireEvent.click(screen.getByText("Ada"));
    expect(focused().textContent).toBe("Configure agent");
  };

  it.each(["Escape", "Tab"])("closes on %s and gives the focus back to what opened it", (key) => {
    render(<Row />);
    open();
    press(key);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused().textContent).toBe("Ada");
  });

  it("moves to an item by its first letter", () => {
    render(<Row />);
    open();
    fireEvent.keyDown(screen.getByRole("menu"), { key: "d" });
    expect(focused().textContent).toBe("Delete");
  });

  it("returns the focus to the row after a dialog its item opened", () => {
    render(<Row />);
    open();
    fireEvent.click(screen.getByText("Delete"));
    expect(focused().textContent).toBe("Cancel");
    press("Escape");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(focused().textContent).toBe("Ada");
  });
});
