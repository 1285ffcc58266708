import { describe, expect, it, vi } from "vitest";
import type { AgentRecord } from "../../core/store/types";
import { LAST_VISIBLE_REASON } from "./agentList";
import { sidebarMenuContent, type SidebarMenuActions } from "./sidebarMenus";

const agent = (slug: string, name: string, hidden = false) => ({ id: slug, slug, name, hidden }) as AgentRecord;

function actions(agents: AgentRecord[]): SidebarMenuActions {
  return {
    agents,
    configure: vi.fn(),
    hide: vi.fn(),
    editGroup: vi.fn(),
    removeMember: vi.fn(),
    confirmDelete: vi.fn(),
    newAgent: vi.fn(),
    show: vi.fn(),
  };
}

describe("the sidebar's menus", () => {
  it("offers hiding only while another agent stays visible, and not for a hidden agent", () => {
    const ana = agent("ana", "Ana");
    const labels = (agents: AgentRecord[], a: AgentRecord) =>
      sidebarMenuContent({ kind: "agent", agent: a, x: 0, y: 0 }, actions(agents)).items.map((i) => [i.label, i.disabled ?? false, i.title]);
    expect(labels([ana, agent("bo", "Bo")], ana)).toEqual([
      ["Configure agent", false, undefined],
      ["Hide from sidebar", false, undefined],
    ]);
    expect(labels([ana, agent("bo", "Bo", true)], ana)).toEqual([
      ["Configure agent", false, undefined],
      ["Hide from sidebar", true, LAST_VISIBLE_REASON],
    ]);
    expect(labels([ana, agent("bo", "Bo", true)], agent("bo", "Bo", true)).map(([l]) => l)).toEqual(["Configure agent"]);
  });

  it("opens the remove view of a group, which names members and removes the one picked", () => {
    const act = actions([agent("ana", "Ana")]);
    const group = { id: "g1", name: "Standup", members: ["agent:ana", "agent:zed", "human:me"] };
    const main = sidebarMenuContent({ kind: "group", group, x: 1, y: 2, view: "main" }, act);
    expect(main.items.map((i) => i.label)).toEqual(["Add agents", "Remove agent", "Rename", "Delete"]);
    main.items[1].onSelect?.();
    expect(act.show).toHaveBeenCalledWith({ kind: "group", group, x: 1, y: 2, view: "remove" });

    const remove = sidebarMenuContent({ kind: "group", group, x: 1, y: 2, view: "remove" }, act);
    expect(remove.heading).toBe("Remove from Standup");
    expect(remove.items.map((i) => i.label)).toEqual(["Ana", "zed", "human:me"]);
    remove.items[1].onSelect?.();
    expect(act.removeMember).toHaveBeenCalledWith(group, "agent:zed");

    const empty = sidebarMenuContent({ kind: "group", group: { ...group, members: [] }, x: 0, y: 0, view: "main" }, act);
    expect(empty.items[1].disabled).toBe(true);
  });
});
