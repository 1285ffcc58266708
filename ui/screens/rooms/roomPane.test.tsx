import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { dismissRoom, newGroupChat, terminateRoom } from "../../core/rooms/useRoomConnection";
import { useChatStore } from "../../core/store";
import { emptyRoomState } from "../../core/store/roomsSlice";
import { ConnectionContext, type ChatConnection } from "../frame/connection";
import { MainPane } from "../frame/MainPane";
import { agentRecord } from "../frame/testAgents";
import { RoomConnectionContext } from "./roomConnection";

const ana = { ...agentRecord("ana"), name: "Ana" };
// The active agent's chat socket is down.
const conn = { activeAgent: ana, agents: [ana], connected: false, connecting: true, agentNotRunning: false, thinking: false, messages: [], authSignedOut: false, authMessage: null, signingIn: false } as unknown as ChatConnection;
const rooms = { roomConnected: true, terminateRoom, stopRoomTurns: async () => 0, dismissRoom, newGroupChat };

function show() {
  return render(
    <ConnectionContext.Provider value={conn}>
      <RoomConnectionContext.Provider value={rooms}>
        <MainPane onConversations={() => {}} />
      </RoomConnectionContext.Provider>
    </ConnectionContext.Provider>,
  );
}

beforeEach(() => {
  useChatStore.setState({ ...emptyRoomState(), activeAgentId: "ana", groups: [{ id: "g", name: "Standup", members: ["agent:ana"], room_id: "gr" }] });
});

describe("the main pane over a room", () => {
  it("keeps the group composer usable while an agent's chat socket is down", () => {
    useChatStore.getState().setActiveRoom("gr");
    show();
    const box = document.querySelector('[data-composer="group"] [data-composer-input]') as HTMLTextAreaElement;
    expect(box.disabled).toBe(false);
    expect(document.querySelector('[data-composer="agent"]')).toBeNull();
    expect(screen.getByText("Standup", { selector: ".chat-header-name" })).toBeTruthy();
    expect(screen.queryByLabelText("Conversations")).toBeNull();
  });

  it("shows no composer under a room between agents", () => {
    useChatStore.getState().syncRooms([{ id: "r1", kind: "agents", status: "open", goal: "Plan", participants: ["agent:ana", "agent:bo"] }]);
    useChatStore.getState().setActiveRoom("r1");
    show();
    expect(document.querySelector("[data-composer]")).toBeNull();
    expect(screen.getByLabelText("Back to Ana's chat")).toBeTruthy();
  });
});
