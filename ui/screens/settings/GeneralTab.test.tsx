import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../avatar/sounds");

import { api } from "../../core/api";
import { useChatStore } from "../../core/store";
import type { AgentRecord } from "../../core/store/types";
import { advance, forgeOnFakeClock } from "../onboarding/forgeTesting";
import { GeneralTab } from "./GeneralTab";

const record = (id: string, extra: Partial<AgentRecord> = {}): AgentRecord => ({
  id,
  slug: id,
  name: id.toUpperCase(),
  emoji: "🌱",
  configLoaded: true,
  status: "running",
  directory: `/d/${id}`,
  hidden: false,
  mainHumanOnTelegram: false,
  ...extra,
});

const settle = () => advance(0);

forgeOnFakeClock();

beforeEach(() => {
  useChatStore.setState({ fetchedAgents: [record("ana")], agentOverrides: {}, activeAgentId: "ana", agentOrder: [] });
});

describe("General settings", () => {
  it("saves a new name and keeps it locally", async () => {
    const update = vi.spyOn(api, "updateAgentConfig").mockResolvedValue({});
    render(<GeneralTab agentId="ana" />);
    const name = screen.getByLabelText("Name");
    fireEvent.change(name, { target: { value: "" } });
    fireEvent.keyDown(name, { key: "Enter" });
    expect(screen.getByRole("alert").textContent).toBe("Name can't be empty.");
    fireEvent.change(name, { target: { value: "Anabel" } });
    expect(screen.getByText("Unsaved changes — press Enter or Save appearance.")).toBeTruthy();
    fireEvent.keyDown(name, { key: "Enter" });
    await settle();
    expect(update).toHaveBeenCalledWith("ana", { name: "Anabel", emoji: "🌱" });
    expect(useChatStore.getState().agentOverrides.ana).toEqual({ name: "Anabel" });
    expect(screen.getByText("Saved to agent.")).toBeTruthy();
  });

  it("re-forges a new emoji and stores it once the daemon has it", async () => {
    vi.spyOn(api, "updateAgentConfig").mockResolvedValue({});
    render(<GeneralTab agentId="ana" />);
    fireEvent.click(screen.getByRole("radio", { name: /🔥/ }));
    expect(document.querySelector("[data-appearance-stage] [data-forge]")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save appearance" }));
    await settle();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(useChatStore.getState().agentOverrides.ana).toEqual({ emoji: "🔥" });
    expect(screen.getByText("Saved to agent.")).toBeTruthy();
  });

  it.each([
    ["a new name", () => fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Anabel" } })],
    ["a new emoji", () => fireEvent.click(screen.getByRole("radio", { name: /🔥/ }))],
  ])("stops waiting for a daemon that never answers a save of %s, and keeps the edit", async (_what, edit) => {
    vi.spyOn(api, "updateAgentConfig").mockReturnValue(new Promise(() => {}));
    render(<GeneralTab agentId="ana" holdLimitMs={3000} />);
    edit();
    fireEvent.click(screen.getByRole("button", { name: "Save appearance" }));
    expect(screen.getByRole("button", { name: "Saving…" })).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000 + 300);
    });
    expect(screen.getByRole("alert").textContent).toMatch(/did not answer within 3 seconds/);
    const save = screen.getByRole("button", { name: "Save appearance" }) as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    expect(screen.getByText("Unsaved changes — press Enter or Save appearance.")).toBeTruthy();
    expect(useChatStore.getState().agentOverrides.ana).toBeUndefined();
  });

  it("keeps the last visible agent in the sidebar", () => {
    render(<GeneralTab agentId="ana" />);
    const box = screen.getByLabelText("Show in sidebar") as HTMLInputElement;
    expect(box.disabled).toBe(true);
    expect(box.closest("label")?.title).toBe("At least one agent has to stay in the sidebar.");
  });

  it("says when the agent is gone", () => {
    render(<GeneralTab agentId="zed" />);
    expect(screen.getByText("Agent not found.")).toBeTruthy();
  });
});
