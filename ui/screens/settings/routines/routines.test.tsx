import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../../core/api";
import type { AgentConfig } from "../../../core/api/types";
import { RoutinesTab } from "./RoutinesTab";

const settle = () => act(async () => {});
const props = { agentId: "ana", agentName: "Ana", onScopeChange: () => {} };

function daemonConfig(initial: AgentConfig) {
  const state = { doc: structuredClone(initial), puts: [] as Array<{ doc: AgentConfig; description?: string | null; remove?: string[] }> };
  vi.spyOn(api, "getAgentConfig").mockImplementation(async () => structuredClone(state.doc));
  vi.spyOn(api, "putAgentConfig").mockImplementation(async (_id, doc, description, _c, remove) => {
    state.puts.push({ doc, description, remove });
    state.doc = structuredClone(doc);
    return { reloaded: { changes: [] } } as never;
  });
  return state;
}

const section = (role: string) => document.querySelector(`[data-settings-section="${role}"]`)!;

beforeEach(() => {
  vi.spyOn(api, "getAuthState").mockResolvedValue({ auth_mode: "subscription" });
  vi.spyOn(api, "getAgentLearning").mockResolvedValue({ enabled: true, mode: "auto", max_reviews_per_day: 4, today: { reviews_cap: 4 } });
  vi.spyOn(api, "listRoutines").mockResolvedValue([{ name: "digest", source: "user", schedule: "0 8 * * *", timezone: "UTC", recent: ["reported"] }]);
});
afterEach(() => vi.restoreAllMocks());

describe("Routines tab", () => {
  it("offers the heartbeat's spending cap only once the sign-in state says the agents are not on OpenRouter", async () => {
    let answer: (s: { auth_mode: string }) => void = () => {};
    vi.spyOn(api, "getAuthState").mockReturnValue(new Promise((r) => (answer = r)));
    const daemon = daemonConfig({});
    render(<RoutinesTab {...props} />);
    await settle();
    expect(document.querySelector("[data-heartbeat-cap]")).toBeNull();
    fireEvent.click(document.querySelector('[data-save-section="heartbeat"]')!);
    await settle();
    expect(daemon.doc).toEqual({ heartbeat: { enabled: false, interval_minutes: 30 } });
    await act(async () => answer({ auth_mode: "subscription" }));
    expect(document.querySelector("[data-heartbeat-cap]")).not.toBeNull();
  });

  it("saves the heartbeat with an overnight window and writes nothing it did not have", async () => {
    const daemon = daemonConfig({ keep: { me: 1 } });
    render(<RoutinesTab {...props} />);
    await settle();
    fireEvent.click(section("heartbeat").querySelector('[role="switch"]')!);
    fireEvent.change(document.querySelector("[data-heartbeat-start]")!, { target: { value: "22:00" } });
    fireEvent.change(document.querySelector("[data-heartbeat-end]")!, { target: { value: "06:00" } });
    expect(section("heartbeat").textContent).toContain("This window runs overnight, from 22:00 until 06:00 the next day");
    fireEvent.click(document.querySelector('[data-save-section="heartbeat"]')!);
    await settle();
    expect(daemon.puts).toHaveLength(1);
    expect(daemon.puts[0].description).toBe("Updated heartbeat settings");
    expect(daemon.doc).toEqual({ keep: { me: 1 }, heartbeat: { enabled: true, interval_minutes: 30, active_hours: "22:00-06:00" } });
    expect(section("heartbeat").textContent).toContain("Saved.");
    expect(document.querySelector('[data-user-routine="digest"]')?.textContent).toContain("Last run: Reported back");
  });

  it("keeps a window it cannot read and refuses a bad interval without saving", async () => {
    const daemon = daemonConfig({ heartbeat: { active_hours: "9am-5pm" } });
    render(<RoutinesTab {...props} />);
    await settle();
    expect(document.querySelector("[data-unusable-window]")?.textContent).toContain('"9am-5pm"');
    fireEvent.change(document.querySelector("[data-heartbeat-minutes]")!, { target: { value: "0" } });
    fireEvent.click(document.querySelector('[data-save-section="heartbeat"]')!);
    await settle();
    expect(section("heartbeat").querySelector('[role="alert"]')?.textContent).toBe("Enter a whole number of minutes above 0.");
    expect(daemon.puts).toEqual([]);
    fireEvent.change(document.querySelector("[data-heartbeat-minutes]")!, { target: { value: "60" } });
    fireEvent.click(document.querySelector('[data-save-section="heartbeat"]')!);
    await settle();
    expect(daemon.doc).toEqual({ heartbeat: { active_hours: "9am-5pm", enabled: false, interval_minutes: 60 } });
  });

  it("shows a custom reflection schedule and saves without touching it; refuses 13 reviews a day", async () => {
    const daemon = daemonConfig({ dream: { schedule: "0 3 * * 1" } });
    render(<RoutinesTab {...props} />);
    await settle();
    expect(section("reflection").textContent).toContain("Custom schedule — edit it in quor.yaml");
    fireEvent.click(document.querySelector('[data-save-section="reflection"]')!);
    await settle();
    expect(daemon.doc).toMatchObject({ dream: { schedule: "0 3 * * 1", enabled: true, delivery: "telegram" } });
    fireEvent.change(document.querySelector("[data-learning-reviews]")!, { target: { value: "13" } });
    fireEvent.click(document.querySelector('[data-save-section="learning"]')!);
    await settle();
    expect(section("learning").querySelector('[role="alert"]')?.textContent).toBe("Enter a whole number from 0 to 12.");
    expect(daemon.puts).toHaveLength(1);
  });
});
