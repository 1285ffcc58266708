import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../avatar/sounds");

import { api } from "../../core/api";
import { ApiError } from "../../core/api/base";
import { DEFAULT_AGENT_EMOJI } from "../../core/agentCreation";
import { useDeploymentStore } from "../../core/deployment";
import { useChatStore } from "../../core/store";
import { primeForgeSound } from "../avatar/sounds";
import { ConnectionContext, type ChatConnection } from "../frame/connection";
import { advance, forgeOnFakeClock } from "./forgeTesting";
import { IdentityForm } from "./IdentityForm";
import { EMPTY_IDENTITY, NewAgentDialog } from "./NewAgentDialog";

const nameBox = () => screen.getByLabelText("Name") as HTMLInputElement;
const createButton = () => screen.getByRole("button", { name: "Create Agent" }) as HTMLButtonElement;

forgeOnFakeClock();

beforeEach(() => {
  useDeploymentStore.setState({ deployment: null, engines: {} });
  useChatStore.setState({ fetchedAgents: [{ id: "ana", slug: "ana", name: "Ana", emoji: "🌱", configLoaded: true, status: "running", directory: "", hidden: false, mainHumanOnTelegram: false }], agentOverrides: {} });
});

describe("the identity form's name field", () => {
  it("submits on Enter only when allowed and never while an input method composes", () => {
    const submit = vi.fn();
    const { rerender } = render(<IdentityForm value={{ ...EMPTY_IDENTITY, name: "Bo" }} onChange={() => {}} onSubmit={submit} canSubmit />);
    fireEvent.compositionStart(nameBox());
    fireEvent.keyDown(nameBox(), { key: "Enter", isComposing: true });
    fireEvent.compositionEnd(nameBox());
    fireEvent.keyDown(nameBox(), { key: "Enter", keyCode: 229 });
    expect(submit).not.toHaveBeenCalled();
    fireEvent.keyDown(nameBox(), { key: "Enter" });
    expect(submit).toHaveBeenCalledTimes(1);
    rerender(<IdentityForm value={{ ...EMPTY_IDENTITY, name: "Bo" }} onChange={() => {}} onSubmit={submit} canSubmit={false} />);
    fireEvent.keyDown(nameBox(), { key: "Enter" });
    expect(submit).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Agent ID: bo")).toBeTruthy();
  });
});

describe("New agent", () => {
  it.each([
    ["🤖🔥", "Use at least one letter or digit (a–z, 0–9) in the name."],
    ["ANA", 'An agent named "ana" already exists. Choose a different name.'],
    ["x".repeat(70), "Keep the name to 64 characters or fewer."],
  ])("refuses %j before sending anything", (name, message) => {
    const create = vi.spyOn(api, "createAgent");
    render(<NewAgentDialog onClose={() => {}} />);
    fireEvent.change(nameBox(), { target: { value: name } });
    expect(screen.getByText(message)).toBeTruthy();
    expect(createButton().disabled).toBe(true);
    fireEvent.keyDown(nameBox(), { key: "Enter" });
    expect(create).not.toHaveBeenCalled();
  });

  it("forges the new agent and offers Done, warning when it did not start", async () => {
    vi.spyOn(api, "createAgent").mockResolvedValue({ directory: "/d/bo" });
    vi.spyOn(api, "startAgent").mockRejectedValue(new ApiError(500, JSON.stringify({ detail: "no runtime" })));
    const onClose = vi.fn();
    render(<NewAgentDialog onClose={onClose} />);
    fireEvent.change(nameBox(), { target: { value: "Bo" } });
    fireEvent.click(screen.getByRole("radio", { name: /⚡/ }));
    fireEvent.click(createButton());
    expect(primeForgeSound).toHaveBeenCalled();
    expect(api.createAgent).toHaveBeenCalledWith("bo", expect.objectContaining({ name: "Bo", emoji: "⚡" }));
    // Escape skips the forge but never closes the dialog while it works.
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    await advance(300);
    expect(screen.getByRole("button", { name: "Done" })).toBeTruthy();
    expect(screen.getByText("Agent created but couldn’t start — use Start in the sidebar to retry.")).toBeTruthy();
    expect(useChatStore.getState().agentOverrides.bo).toEqual({ name: "Bo", emoji: "⚡" });
  });

  it("cools the forge with the daemon's conflict and keeps what was typed", async () => {
    vi.spyOn(api, "createAgent").mockRejectedValue(new ApiError(409, JSON.stringify({ detail: "agent 'bo' already exists" })));
    render(<NewAgentDialog onClose={() => {}} />);
    fireEvent.change(nameBox(), { target: { value: "Bo" } });
    fireEvent.click(createButton());
    await advance(400);
    expect(screen.getByRole("alert").textContent).toBe('An agent named "bo" already exists. Choose a different name.');
    expect(nameBox().value).toBe("Bo");
  });

  it("gives up on a daemon that never answers, and Cancel works while the forge holds", async () => {
    vi.spyOn(api, "createAgent").mockReturnValue(new Promise(() => {}));
    const onClose = vi.fn();
    render(<NewAgentDialog onClose={onClose} holdLimitMs={5000} />);
    fireEvent.change(nameBox(), { target: { value: "Slow" } });
    fireEvent.click(createButton());
    // The form gives way to the forge; the dialog keeps the focus.
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    await advance(5000);
    await advance(400);
    expect(screen.getByRole("alert").textContent).toMatch(/did not answer within 5 seconds/);
    expect(nameBox().value).toBe("Slow");
    expect(document.activeElement).toBe(nameBox());

    fireEvent.click(createButton());
    await advance(100);
    expect(document.querySelector("[data-forge]")?.getAttribute("data-phase")).toBe("holding");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await advance(400);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("hands the whole creation, Gemini limit included, to the chat controller and shows why the agent did not start", async () => {
    const handleCreateAgent = vi.fn(async () => ({ slug: "gem", directory: "/d/gem", started: false, startError: "config is read-only" }));
    const create = vi.spyOn(api, "createAgent");
    useDeploymentStore.setState({ deployment: "local", engines: { gemini: { available: true } } });
    render(
      <ConnectionContext.Provider value={{ handleCreateAgent } as unknown as ChatConnection}>
        <NewAgentDialog onClose={() => {}} />
      </ConnectionContext.Provider>,
    );
    fireEvent.change(screen.getByLabelText("Agent runtime"), { target: { value: "gemini" } });
    fireEvent.change(screen.getByLabelText("Gemini context limit (tokens)"), { target: { value: "500000" } });
    fireEvent.change(nameBox(), { target: { value: "Gem" } });
    fireEvent.click(createButton());
    expect(handleCreateAgent).toHaveBeenCalledWith(
      expect.objectContaining({ name: "Gem", emoji: DEFAULT_AGENT_EMOJI, engine: "gemini", gemini: { context_window: 500000 } }),
    );
    expect(create).not.toHaveBeenCalled();
    await advance(300);
    expect(screen.getByText("Agent created but couldn’t start — use Start in the sidebar to retry.")).toBeTruthy();
    expect(document.querySelector("[data-start-error]")?.textContent).toBe("config is read-only");
  });

  it("gives the keyboard to the new agent's message box when the dialog closes", async () => {
    vi.spyOn(api, "createAgent").mockResolvedValue({ directory: "/d/bo" });
    vi.spyOn(api, "startAgent").mockResolvedValue({});
    function Screen() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <div data-composer="agent">
            <textarea aria-label="Message Bo" data-composer-input />
          </div>
          {open && <NewAgentDialog onClose={() => setOpen(false)} />}
        </>
      );
    }
    render(<Screen />);
    fireEvent.change(nameBox(), { target: { value: "Bo" } });
    fireEvent.click(createButton());
    await advance(300);
    const done = screen.getByRole("button", { name: "Done" });
    expect(document.activeElement).toBe(done);
    fireEvent.click(done);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText("Message Bo"));
  });

  it.each(["0", "12a", "1e6"])("refuses the Gemini limit %j", (limit) => {
    const create = vi.spyOn(api, "createAgent");
    useDeploymentStore.setState({ deployment: "local", engines: { gemini: { available: true } } });
    render(<NewAgentDialog onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText("Agent runtime"), { target: { value: "gemini" } });
    fireEvent.change(screen.getByLabelText("Gemini context limit (tokens)"), { target: { value: limit } });
    fireEvent.change(nameBox(), { target: { value: "Gem" } });
    fireEvent.click(createButton());
    expect(screen.getByText("Enter a valid Gemini context limit.")).toBeTruthy();
    expect(create).not.toHaveBeenCalled();
  });

  it("says why ChatGPT cannot be chosen when the daemon says so", () => {
    // As the roster poll hands it over: the daemon's auth-state reply.
    useDeploymentStore.getState().update({
      auth_state: "ok",
      deployment: "local",
      engines: {
        codex: { available: false, connected: false, auth_state: "signed_out", reason: "Install Codex CLI to connect ChatGPT." },
        gemini: { available: true, connected: false, auth_state: "signed_out", reason: null },
      },
    });
    render(<NewAgentDialog onClose={() => {}} />);
    const select = screen.getByLabelText("Agent runtime") as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.value)).toEqual(["claude", "gemini"]);
    const note = screen.getByText("Install Codex CLI to connect ChatGPT.");
    expect(select.getAttribute("aria-describedby")).toBe(note.id);
  });

  it("keeps Tab inside the dialog and gives the focus back when it closes", () => {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const { unmount } = render(<NewAgentDialog onClose={() => {}} />);
    expect(document.activeElement).toBe(nameBox());
    const cancel = screen.getByRole("button", { name: "Cancel" });
    const runtime = screen.getByLabelText("Agent runtime");
    // The last reachable control is Cancel (Create Agent is disabled without a name).
    cancel.focus();
    fireEvent.keyDown(cancel, { key: "Tab" });
    expect(document.activeElement).toBe(runtime);
    fireEvent.keyDown(runtime, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(cancel);
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it("offers ChatGPT and Gemini only on a local daemon that has them", () => {
    useDeploymentStore.setState({ deployment: "hosted", engines: { gemini: { available: true }, codex: { available: true } } });
    render(<NewAgentDialog onClose={() => {}} />);
    const options = Array.from((screen.getByLabelText("Agent runtime") as HTMLSelectElement).options).map((o) => o.value);
    expect(options).toEqual(["claude"]);
  });
});
