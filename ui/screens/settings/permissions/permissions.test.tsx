import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../../core/api";
import type { AgentConfig } from "../../../core/api/types";
import { resetDeploymentState } from "../../../core/deployment";
import { PermissionsTab } from "../PermissionsTab";
import { stubNotEnforced } from "../../../core/testing/notEnforced";

const settle = () => act(async () => {});
const props = { agentId: "ana", agentName: "Ana", onScopeChange: () => {} };

function daemon(initial: AgentConfig) {
  const state = { doc: structuredClone(initial), puts: [] as Array<{ doc: AgentConfig; description?: string | null }> };
  vi.spyOn(api, "getAgentConfig").mockImplementation(async () => structuredClone(state.doc));
  vi.spyOn(api, "putAgentConfig").mockImplementation(async (_id, doc, description) => {
    state.puts.push({ doc, description });
    state.doc = structuredClone(doc);
    return { reloaded: true } as never;
  });
  return state;
}

const section = (role: string) => document.querySelector(`[data-settings-section="${role}"]`) as HTMLElement;

beforeEach(() => {
  stubNotEnforced();
  resetDeploymentState();
  vi.spyOn(api, "getPermissionMode").mockResolvedValue({ permission_mode: "default" });
  vi.spyOn(api, "listAgents").mockResolvedValue([
    { slug: "ana", status: "running" },
    { slug: "bo", status: "stopped" },
  ]);
});
afterEach(() => vi.restoreAllMocks());

describe("approval history", () => {
  it("pages 50 at a time and drops a page that answers for an older filter", async () => {
    daemon({});
    const pages: Array<(v: { decisions: unknown[]; next?: string | null }) => void> = [];
    const calls = vi.spyOn(api, "permissionDecisions").mockImplementation(() => new Promise((resolve) => pages.push(resolve)));
    render(<PermissionsTab {...props} />);
    await settle();
    expect(calls).toHaveBeenLastCalledWith("ana", { limit: 50, show: "all" });
    fireEvent.change(within(section("approval-history")).getByLabelText("Show"), { target: { value: "denied" } });
    await settle();
    await act(async () => pages[1]({ decisions: [{ id: "d2", tool: "Bash", summary: "rm x", decision: "deny", basis: "person", surface: "app" }], next: "50" }));
    // The first filter's answer arrives late: it must not replace the denied list.
    await act(async () => pages[0]({ decisions: [{ id: "d1", tool: "Read", decision: "allow", basis: "rule" }], next: null }));
    expect(section("approval-history").querySelectorAll("[data-decision-row]")).toHaveLength(1);
    expect(section("approval-history").textContent).toContain("In the Tamsel app");
    fireEvent.click(screen.getByText("Load more"));
    await settle();
    expect(calls).toHaveBeenLastCalledWith("ana", { limit: 50, cursor: "50", show: "denied" });
  });
});

describe("team and agent-to-agent", () => {
  beforeEach(() => {
    vi.spyOn(api, "permissionDecisions").mockResolvedValue({ decisions: [] });
  });

  it("adds a member onto the team as the file has it, and refuses a key someone holds", async () => {
    const d = daemon({ team: [{ name: "Eve", keys: ["telegram:5"] }, "a note the screen can't read"] });
    render(<PermissionsTab {...props} />);
    await settle();
    const team = section("team");
    fireEvent.change(within(team).getByLabelText("Name"), { target: { value: "Zoe" } });
    fireEvent.change(within(team).getByLabelText("Kind"), { target: { value: "telegram" } });
    fireEvent.change(within(team).getByLabelText("Number or ID"), { target: { value: "5" } });
    fireEvent.click(within(team).getByText("Add"));
    await settle();
    expect(within(team).getByRole("alert").textContent).toBe("Eve is already on the team");
    expect(d.puts).toEqual([]);
    fireEvent.change(within(team).getByLabelText("Kind"), { target: { value: "whatsapp" } });
    fireEvent.change(within(team).getByLabelText("Number or ID"), { target: { value: "+44 (20) 7946-0958" } });
    fireEvent.click(within(team).getByText("Add"));
    await settle();
    expect(d.doc.team).toEqual([{ name: "Eve", keys: ["telegram:5"] }, "a note the screen can't read", { name: "Zoe", keys: ["whatsapp:+442079460958"] }]);
    expect(d.puts[0].description).toBe("Update team");
    expect(within(team).getByRole("status").textContent).toBe("Saved. The running agent was updated.");
    expect((within(team).getByLabelText("Name") as HTMLInputElement).value).toBe("");
  });

  it("removes a member after asking, leaving the others and what the screen can't read", async () => {
    const d = daemon({ team: [{ name: "Eve", keys: ["telegram:5"] }, "a note", { name: "Bob", keys: ["telegram:6"] }] });
    render(<PermissionsTab {...props} />);
    await settle();
    const eve = () => section("team").querySelector('[data-team-member="Eve"]') as HTMLElement;
    fireEvent.click(within(eve()).getByText("Remove"));
    expect(eve().textContent).toContain("Remove Eve from the team?");
    fireEvent.click(within(eve()).getByRole("button", { name: "Remove" }));
    await settle();
    expect(d.doc.team).toEqual(["a note", { name: "Bob", keys: ["telegram:6"] }]);
    expect(d.puts[0].description).toBe("Update team");
    expect(section("team").querySelector('[data-team-member="Eve"]')).toBeNull();
    expect(document.activeElement).toBe(within(section("team")).getByLabelText("Name"));
  });

  it("ticks a local agent keeping an entry for no agent, and snaps a bad limit back", async () => {
    const d = daemon({ inter_agent: { enabled: true, can_initiate_with: ["agent:ghost"], max_turns_per_room: 12 } });
    render(<PermissionsTab {...props} />);
    await settle();
    const a2a = section("inter-agent");
    expect(a2a.textContent).toContain("One entry (agent:ghost) does not match any agent here");
    expect(a2a.querySelector('[data-initiate-agent="bo"]')?.textContent).toContain("not running");
    fireEvent.click(a2a.querySelector('[data-initiate-agent="bo"] input')!);
    await settle();
    expect(d.doc.inter_agent).toMatchObject({ can_initiate_with: ["agent:ghost", "agent:bo"] });
    const turns = a2a.querySelector('[data-limit="max_turns_per_room"] input') as HTMLInputElement;
    for (const bad of ["2.5", "-1"]) {
      fireEvent.change(turns, { target: { value: bad } });
      fireEvent.blur(turns);
      expect(turns.value).toBe("12");
    }
    expect(d.puts).toHaveLength(1);
    expect(a2a.querySelector('[data-limit="max_share_bytes"]')?.textContent).toContain("(25 MB today)");
  });
});

describe("what this installation does not act on", () => {
  it("says so beside each such limit, in the daemon's words, and nothing beside the limits that act", async () => {
    vi.spyOn(api, "permissionDecisions").mockResolvedValue({ decisions: [] });
    stubNotEnforced({ "inter_agent.job_timeout_s": "No jobs run here.", "inter_agent.allow_file_share": "No file sharing here." });
    daemon({ inter_agent: { enabled: true } });
    render(<PermissionsTab {...props} />);
    await settle();
    const limits = section("inter-agent");
    const lineOf = (selector: string) => limits.querySelector(`${selector} [data-not-enforced]`)?.textContent ?? null;
    expect(lineOf('[data-limit="job_timeout_s"]')).toBe("No jobs run here.");
    expect(lineOf('[data-setting="inter-agent-file-share"]')).toBe("No file sharing here.");
    for (const acting of ["turn_timeout_s", "room_timeout_s", "max_turns_per_room", "job_max_budget_usd"]) expect(lineOf(`[data-limit="${acting}"]`)).toBeNull();
    expect(lineOf('[data-setting="inter-agent-notify"]')).toBeNull();
  });
});
