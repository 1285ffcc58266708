import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "./api/base";
import { api } from "./api/catalogue";
import {
  addGroupMembers,
  createGroup,
  deleteGroup,
  groupAgents,
  groupRoom,
  loadGroups,
  memberName,
  openGroupRoom,
  readGroups,
  removeGroupMember,
  renameGroup,
  stopRoomTurns,
} from "./groups";
import { useChatStore } from "./store";
import type { AgentGroup } from "./store/types";

const standup: AgentGroup = { id: "g1", name: "Standup", members: ["agent:ana", "human:me", "agent:bo"], room_id: "r1" };
const agents = [
  { slug: "bo", name: "Bo" },
  { slug: "ana", name: "Ana" },
];

/** Lets the re-read that follows an edit finish. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => useChatStore.setState({ groups: [] }));
afterEach(() => vi.restoreAllMocks());

describe("reading the group list", () => {
  it("keeps groups with a text id and name, and only their text members", () => {
    const list = [
      { id: "g1", name: "Standup", members: ["agent:ana", 7, null, "agent:bo"], room_id: "r1" },
      { id: "g2", name: "Empty" },
      { id: 3, name: "bad id" },
      { id: "g4" },
      null,
      "g5",
    ];
    expect(readGroups(list)).toEqual([
      { id: "g1", name: "Standup", members: ["agent:ana", "agent:bo"], room_id: "r1" },
      { id: "g2", name: "Empty", members: [] },
    ]);
  });

  it("resolves members to known agents in member order, and names the others by address", () => {
    expect(groupAgents(standup, agents).map((a) => a.name)).toEqual(["Ana", "Bo"]);
    expect(["agent:ana", "agent:zed", "human:me"].map((m) => memberName(m, agents))).toEqual(["Ana", "zed", "human:me"]);
  });

  it("keeps the last list when the daemon cannot be read", async () => {
    useChatStore.setState({ groups: [standup] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(api, "listGroups").mockRejectedValue(new Error("offline"));
    await loadGroups();
    expect(useChatStore.getState().groups).toEqual([standup]);
    expect(warn).toHaveBeenCalledWith("[groups]", "loading groups failed:", expect.any(Error));
  });
});

describe("editing groups", () => {
  it.each([
    ["create", () => createGroup("  Morning  ", ["ana", "bo"]), "createGroup", ["Morning", ["agent:ana", "agent:bo"]]],
    ["rename", () => renameGroup(standup, " Evening "), "updateGroup", ["g1", { name: "Evening" }]],
    ["add", () => addGroupMembers(standup, ["cy"]), "updateGroup", ["g1", { members: ["agent:ana", "human:me", "agent:bo", "agent:cy"] }]],
    ["remove", () => removeGroupMember(standup, "human:me"), "updateGroup", ["g1", { members: ["agent:ana", "agent:bo"] }]],
    ["delete", () => deleteGroup(standup), "deleteGroup", ["g1"]],
  ] as const)("%s sends one request and then reads the list again", async (_what, edit, operation, args) => {
    const call = vi.spyOn(api, operation).mockResolvedValue({});
    vi.spyOn(api, "listGroups").mockResolvedValue([{ id: "g9", name: "Fresh", members: [] }]);
    await edit();
    expect(call.mock.calls).toEqual([args]);
    await settle();
    expect(useChatStore.getState().groups.map((g) => g.id)).toEqual(["g9"]);
  });

  it("passes a refusal on and leaves the list alone", async () => {
    vi.spyOn(api, "updateGroup").mockRejectedValue(new ApiError(409, JSON.stringify({ detail: "name taken" })));
    const list = vi.spyOn(api, "listGroups");
    await expect(renameGroup(standup, "Taken")).rejects.toThrow(ApiError);
    expect(list).not.toHaveBeenCalled();
  });
});

describe("a group's room", () => {
  it("is the group's room id, or a line that names the app the user knows", () => {
    expect(groupRoom(standup)).toEqual({ ok: true, roomId: "r1" });
    expect(groupRoom({ name: "Standup", room_id: null })).toEqual({ ok: false, message: "Standup has no room — try restarting Tamsel." });
    expect(groupRoom({ name: "Standup", room_id: "" })).toEqual({ ok: false, message: "Standup has no room — try restarting Tamsel." });
  });

  it("opens in the room view, and closes there when the group is deleted (another room stays)", async () => {
    vi.spyOn(api, "deleteGroup").mockResolvedValue({});
    vi.spyOn(api, "listGroups").mockResolvedValue([]);
    expect(openGroupRoom(standup)).toEqual({ ok: true, roomId: "r1" });
    expect(useChatStore.getState().activeRoomId).toBe("r1");
    await deleteGroup({ ...standup, id: "g2", room_id: "r2" });
    expect(useChatStore.getState().activeRoomId).toBe("r1");
    await deleteGroup(standup);
    expect(useChatStore.getState().activeRoomId).toBeNull();
  });

  it("reports how many turns a stop ended", async () => {
    vi.spyOn(api, "stopRoomTurns").mockResolvedValue({ stopped: 0 });
    expect(await stopRoomTurns("r1")).toBe(0);
  });
});
