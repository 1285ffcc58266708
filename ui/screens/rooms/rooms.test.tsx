import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api/catalogue";
import type { RoomRecord } from "../../core/api/types";
import { useChatStore } from "../../core/store";
import { emptyRoomState } from "../../core/store/roomsSlice";
import { dismissRoom, newGroupChat, terminateRoom, type RoomConnection } from "../../core/rooms/useRoomConnection";
import { handleRoomFrame, type RoomStreamFrame } from "../../core/rooms/roomFrames";
import { lastAnnounced } from "../common/Announcer";
import { agentRecord } from "../frame/testAgents";
import { RoomConnectionContext } from "./roomConnection";
import { RoomTabs } from "./RoomTabs";
import { ROOM_LINES_SHOWN, RoomView } from "./RoomView";
import { participantsLine, personInitials, roomStateText, turnElapsedText } from "./roomTexts";

const agents = [{ ...agentRecord("ana"), name: "Ana" }, { ...agentRecord("bo"), name: "Bo" }];
const room = (id: string, extra: Partial<RoomRecord> = {}): RoomRecord => ({ id, kind: "agents", status: "open", goal: `Goal of ${id}`, participants: ["agent:ana", "agent:bo"], turns_used: 0, ...extra });

const connection: RoomConnection = { roomConnected: true, terminateRoom, stopRoomTurns: async () => 0, dismissRoom, newGroupChat };

function resetRooms() {
  useChatStore.setState({ ...emptyRoomState(), streaming: true, verbose: true });
}

beforeEach(resetRooms);
afterEach(() => vi.restoreAllMocks());

describe("room texts", () => {
  const now = Date.parse("2024-05-01T12:00:00Z");
  it.each([
    ["90 minutes ago", "2024-05-01T10:30:00Z", " 1h 30m"],
    ["30 seconds ago", "2024-05-01T11:59:30Z", ""],
    ["a minute ago", "2024-05-01T11:59:00Z", " 1m"],
    ["59 minutes ago", "2024-05-01T11:01:00Z", " 59m"],
    ["exactly a week ago", "2024-04-24T12:00:00Z", " 168h 0m"],
    ["over a week ago", "2024-04-24T11:59:00Z", ""],
    ["an unreadable time", "soon", ""],
    ["no time", null, ""],
  ])("a turn that started %s", (_name, start, text) => {
    expect(turnElapsedText(start, now)).toBe(text);
  });

  it.each([
    ["Ada Lovelace", 24, "AL"],
    ["Ada Lovelace", 16, "A"],
    ["  ", 24, "?"],
    ["émile zola", 22, "ÉZ"],
  ])("initials of %j at %i pixels", (name, size, initials) => {
    expect(personInitials(name, size)).toBe(initials);
  });

  it("names the participants and says the room's state", () => {
    const group = room("g", { kind: "group", participants: ["human:you", "agent:ana", "agent:cy"] });
    expect(participantsLine(group, agents)).toBe("2 agents: you · Ana · cy");
    expect(roomStateText(room("r", { status: "closed", outcome: "blocked" }), { connected: true, speaking: false, agents })).toBe("Ended — blocked");
    expect(roomStateText(room("r", { status: "closed" }), { connected: true, speaking: false, agents })).toBe("Ended");
    expect(roomStateText(room("r"), { connected: false, speaking: false, agents })).toBe("Attaching…");
    expect(roomStateText(room("r"), { connected: true, speaking: true, agents })).toBe("A turn is in flight — Ana · Bo");
  });
});

function renderTabs() {
  return render(
    <RoomConnectionContext.Provider value={connection}>
      <RoomTabs agents={agents} />
    </RoomConnectionContext.Provider>,
  );
}

describe("room tabs", () => {
  it("shows one tab per known room, its unread dot and state, and opens a room by its title", () => {
    act(() => {
      useChatStore.getState().syncRooms([]);
      useChatStore.getState().syncRooms([room("r1", { goal: "x".repeat(40), speaker: "agent:ana" }), room("r2", { status: "closed", outcome: "reported", turns_used: 2 })]);
    });
    renderTabs();
    const tabs = document.querySelectorAll("[data-room-tab]");
    expect([...tabs].map((t) => t.getAttribute("data-room-tab"))).toEqual(["r1", "r2"]);
    expect(screen.getByText(`${"x".repeat(33)}…`)).toBeTruthy();
    expect(screen.getByLabelText("a turn is in flight")).toBeTruthy();
    expect(screen.getByLabelText("This room ended").getAttribute("data-room-unread")).toBe("r2");
    expect(screen.getByText("reported")).toBeTruthy();
    fireEvent.click(screen.getByText("Goal of r2"));
    expect(useChatStore.getState().activeRoomId).toBe("r2");
    expect(document.querySelector('[data-room-tab="r2"]')?.getAttribute("data-active")).toBe("true");
    expect(screen.queryByLabelText("This room ended")).toBeNull();
  });

  it("dismisses an ended room, ends a quiet one at once, and asks before ending one mid-turn", async () => {
    const terminate = vi.spyOn(api, "terminateConversation").mockResolvedValue({});
    act(() => {
      useChatStore.getState().syncRooms([room("quiet"), room("busy", { speaker: "agent:bo" })]);
      useChatStore.getState().syncRooms([room("quiet"), room("busy", { speaker: "agent:bo" }), room("done", { status: "closed" })]);
    });
    renderTabs();
    fireEvent.click(screen.getByLabelText("Dismiss room done"));
    expect(terminate).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByLabelText("End room quiet")));
    expect(terminate.mock.calls).toEqual([["quiet", "closed from the desktop"]]);
    fireEvent.click(screen.getByLabelText("End room busy"));
    expect(screen.getByText("End this room?")).toBeTruthy();
    expect(screen.getByText(/Goal of busy — a turn is still in flight\. Closing the tab ends the room/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("End room")));
    expect(terminate).toHaveBeenCalledTimes(2);
    expect(document.querySelectorAll("[data-room-tab]")).toHaveLength(0);
    expect(useChatStore.getState().roomDismissed).toEqual({ done: true, quiet: true, busy: true });
  });

  it("keeps the tab and says so when ending fails, until the next close click", async () => {
    vi.spyOn(api, "terminateConversation").mockRejectedValue(new Error("offline"));
    act(() => {
      useChatStore.getState().syncRooms([room("r1")]);
      useChatStore.getState().syncRooms([room("r1"), room("r2", { status: "closed" })]);
    });
    renderTabs();
    await act(async () => fireEvent.click(screen.getByLabelText("End room r1")));
    expect(screen.getByRole("alert").textContent).toBe("Could not end that room — try again.");
    expect(document.querySelector('[data-room-tab="r1"]')).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Dismiss room r2"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("does not redraw a tab whose room did not change", () => {
    act(() => useChatStore.getState().syncRooms([room("r1"), room("r2")]));
    renderTabs();
    const first = document.querySelector('[data-room-tab="r1"] .room-tab-title');
    act(() => useChatStore.getState().syncRooms([room("r1"), room("r2", { speaker: "agent:ana" })]));
    expect(document.querySelector('[data-room-tab="r1"] .room-tab-title')).toBe(first);
    expect(screen.getByLabelText("a turn is in flight")).toBeTruthy();
  });
});

describe("room view", () => {
  const line = (seq: number, extra: Record<string, unknown>) => ({ seq, sender: "agent:ana", kind: "text", body: "", at: "2024-05-01T10:00:00Z", ...extra });
  const show = (r: RoomRecord) => render(<RoomView roomId={r.id} room={r} agents={agents} onOpenAgentChat={() => {}} />);

  it.each([
    ["an open room", room("r1"), "Waiting for the first turn…"],
    ["an ended room", room("r1", { status: "closed" }), "This room ended with nothing said."],
  ])("says when %s has no lines", (_name, r, text) => {
    show(r);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it.each([
    [true, true],
    [false, false],
  ])("shows a text line's answer as markdown (streaming setting %s; raw output panel shown: %s)", (streaming, panel) => {
    act(() => {
      useChatStore.setState({ streaming });
      useChatStore.getState().appendRoomMessage("r1", line(1, { body: "RAW thinking then **answer**", answer: "The **answer**" }));
    });
    show(room("r1"));
    expect(document.querySelector('[data-room-line="text"] strong')?.textContent).toBe("answer");
    expect(!!document.querySelector("[data-live-output]")).toBe(panel);
    expect(screen.queryByText("RAW thinking then **answer**")).toBeNull();
  });

  it("draws system, silence, report and a person's lines", () => {
    act(() => {
      const s = useChatStore.getState();
      s.appendRoomMessage("r1", line(1, { sender: "system:quord", kind: "system", body: "ana opened this room" }));
      s.appendRoomMessage("r1", line(2, { sender: "agent:bo", kind: "silence" }));
      s.appendRoomMessage("r1", line(3, { kind: "report", body: "All done" }));
      s.appendRoomMessage("r1", line(4, { sender: "human:you", body: "thanks" }));
    });
    show(room("r1"));
    expect(screen.getByText("ana opened this room").getAttribute("data-room-line")).toBe("system");
    expect(screen.getByText("Bo stayed silent")).toBeTruthy();
    expect(screen.getByText("report")).toBeTruthy();
    expect(screen.getByText("you").className).toContain("is-person");
    expect(screen.getAllByTestId("room-line-time")[0].getAttribute("title")).not.toBe("");
  });

  it("opens a long room on its latest lines and shows earlier ones on request", () => {
    act(() => {
      for (let i = 1; i <= ROOM_LINES_SHOWN + 5; i++) useChatStore.getState().appendRoomMessage("r1", line(i, { body: `line ${i}` }));
    });
    show(room("r1"));
    expect(document.querySelectorAll("[data-room-line]")).toHaveLength(ROOM_LINES_SHOWN);
    expect(document.querySelector('[data-room-line]')?.getAttribute("data-seq")).toBe("6");
    fireEvent.click(screen.getByText("Show earlier lines (5)"));
    expect(document.querySelectorAll("[data-room-line]")).toHaveLength(ROOM_LINES_SHOWN + 5);
    expect(screen.queryByText(/Show earlier lines/)).toBeNull();
    // Two hundred rendered lines take a while in jsdom on a busy machine.
  }, 20_000);

  it("shows turns in flight with their live output, and idle agents' output apart", () => {
    act(() => {
      const s = useChatStore.getState();
      s.addRoomSpeaker("r1", { speaker: "agent:ana", startedAt: new Date(Date.now() - 90 * 60_000).toISOString() });
      s.appendRoomStreamPreview("r1", "ana", "drafting");
      s.appendRoomStreamPreview("r1", "bo", "left over");
      s.addRoomLimitNotice("r1", { request_id: "l1", agentSlug: "bo", message: "Limit reached" });
    });
    const open = vi.fn();
    render(<RoomView roomId="r1" room={room("r1")} agents={agents} onOpenAgentChat={open} />);
    expect(document.querySelector('[data-room-turn="agent:ana"]')?.textContent).toContain("Thinking… 1h 30m");
    expect(document.querySelector('[data-room-turn="agent:ana"] [data-live-output="streaming"]')).toBeTruthy();
    expect(document.querySelector('[data-room-live="bo"] [data-live-output="done"]')).toBeTruthy();
    expect(screen.getByText("This turn is waiting on a decision, and it can only be answered in Bo's own chat.")).toBeTruthy();
    fireEvent.click(screen.getByText("Open Bo's chat"));
    expect(open).toHaveBeenCalledWith("bo");
  });
});

describe("a room's finished turns, read out", () => {
  const frame = (f: Record<string, unknown>) => act(() => handleRoomFrame(useChatStore.getState(), "r1", f as RoomStreamFrame));
  const said = (text: string, at: string, extra: Record<string, unknown> = {}) => ({ seq: 0, sender: "agent:ana", kind: "text", body: text, at, ...extra });

  it("says each turn that ends while the room is open once, whole, and nothing the room opened on or a reconnection brings", () => {
    act(() => useChatStore.getState().addRoomSpeaker("r1", { speaker: "agent:ana", startedAt: "2024-05-01T10:05:00Z" }));
    render(<RoomView roomId="r1" room={room("r1")} agents={agents} onOpenAgentChat={() => {}} />);
    const before = lastAnnounced();
    // The snapshot arrives after the view opened, with Ana's earlier line.
    const history = [said("An old answer.", "2024-05-01T10:00:00Z", { seq: 1 })];
    frame({ type: "snapshot", room: room("r1", { speaker: "agent:ana", turn_started_at: "2024-05-01T10:05:00Z" }), transcript: history });
    frame({ event_type: "TextDelta", agent_slug: "ana", text: "Half a thou" });
    expect(lastAnnounced()).toBe(before);

    frame({ type: "room_message", message: said("Half a **thought**, then all of it.", "2024-05-01T10:06:00Z", { seq: 2, answer: undefined }) });
    frame({ type: "room_turn_ended", speaker: "agent:ana" });
    expect(lastAnnounced()).toBe("Ana: Half a thought, then all of it.");

    // Bo's turn is seen in flight and ends in silence; the user's own line is not read back.
    frame({ type: "room_turn_started", speaker: "agent:bo", turn_started_at: "2024-05-01T10:07:00Z" });
    frame({ type: "room_message", message: said("", "2024-05-01T10:08:00Z", { seq: 3, sender: "agent:bo", kind: "silence" }) });
    frame({ type: "room_turn_ended", speaker: "agent:bo" });
    expect(lastAnnounced()).toBe("Bo stayed silent");
    frame({ type: "room_message", message: said("thanks", "2024-05-01T10:09:00Z", { seq: 4, sender: "human:you" }) });
    expect(lastAnnounced()).toBe("Bo stayed silent");

    // A reconnection's snapshot: the lines again, and one whose turn was never seen here.
    const all = useChatStore.getState().roomTranscripts.r1;
    frame({ type: "snapshot", room: room("r1"), transcript: [...all, said("Missed while away.", "2024-05-01T10:10:00Z", { seq: 5 })] });
    expect(document.querySelector('[data-seq="5"]')).toBeTruthy();
    expect(lastAnnounced()).toBe("Bo stayed silent");
  });
});

describe("a room's permission card", () => {
  it("answers in the room's name and takes the question off the room, not off the agent's own chat", async () => {
    const decide = vi.spyOn(api, "decidePermission").mockResolvedValue(undefined);
    const ask = { event_type: "PermissionRequest", tool_use_id: "tu1", tool_name: "Bash", input_summary: "ls", tool_input: {} };
    act(() => {
      useChatStore.setState({ agentPendingPermissions: { ana: { tu1: ask } } });
      useChatStore.getState().addRoomPermissionRequest("r1", { ...ask, agentSlug: "ana" });
    });
    render(<RoomView roomId="r1" room={room("r1")} agents={agents} onOpenAgentChat={() => {}} />);
    await act(async () => fireEvent.click(screen.getByText("Allow once")));
    expect(decide).toHaveBeenCalledWith("ana", "tu1", "allow", "once");
    expect(useChatStore.getState().roomPendingPermissions.r1).toEqual({});
    // The agent's own chat hears from its own socket when its question is settled.
    expect(useChatStore.getState().agentPendingPermissions.ana.tu1).toBe(ask);
  });
});

describe("a group's new chat", () => {
  it("stores and opens the new room, and reads the groups again", async () => {
    vi.spyOn(api, "groupNewChat").mockResolvedValue({ room: { id: "g2", kind: "group", group_id: "g", status: "open", participants: [] } });
    const list = vi.spyOn(api, "listGroups").mockResolvedValue([]);
    expect(await newGroupChat("g")).toBe("g2");
    expect(useChatStore.getState().activeRoomId).toBe("g2");
    expect(useChatStore.getState().rooms.g2?.kind).toBe("group");
    expect(list).toHaveBeenCalled();
  });
});
