// Benchmark (run by `make bench`, never by the test suites): the room view
// and the conversations column under load, rendered with React in jsdom.
//
// 1. A room with 1,000 transcript lines: the time to show it, then two agents
//    streaming into it: main-thread time and commits per frame of the tabs
//    and the view, with an unchanged room list poll every 100 frames.
// 2. The conversations column with 500 chats and 50 routines, polled every
//    3 s with nothing changed: main-thread time per poll and commits.

import { act, render } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";
import { performance } from "node:perf_hooks";
import { test } from "vitest";
import type { RoomRecord } from "../../core/api/types";
import { ConversationsPoll, type ConversationsApi } from "../../core/conversations/poll";
import { conversationsStore } from "../../core/conversations/useConversations";
import { handleRoomFrame } from "../../core/rooms/roomFrames";
import { dismissRoom, newGroupChat, terminateRoom } from "../../core/rooms/useRoomConnection";
import { useChatStore } from "../../core/store";
import { emptyRoomState } from "../../core/store/roomsSlice";
import { manualClock } from "../../core/testing/manualClock";
import { ConversationsColumn } from "../conversations/ConversationsColumn";
import { ConnectionContext, type ChatConnection } from "../frame/connection";
import { agentRecord } from "../frame/testAgents";
import { RoomConnectionContext } from "./roomConnection";
import { RoomTabs } from "./RoomTabs";
import { RoomView } from "./RoomView";

const LINES = Number(process.env.ROOMS_BENCH_LINES ?? 1_000);
const FRAMES = Number(process.env.ROOMS_BENCH_FRAMES ?? 2_000);
const CHATS = 500;
const ROUTINES = 50;
const POLLS = 50;

const agents = [
  { ...agentRecord("ana"), name: "Ana" },
  { ...agentRecord("bo"), name: "Bo" },
];
const rooms = { roomConnected: true, terminateRoom, stopRoomTurns: async () => 0, dismissRoom, newGroupChat };

const commits: Record<string, { count: number; ms: number }> = {};
function Measured({ id, children }: { id: string; children: ReactNode }) {
  return (
    <Profiler
      id={id}
      onRender={(_id, _phase, actual) => {
        const c = (commits[id] ??= { count: 0, ms: 0 });
        c.count++;
        c.ms += actual;
      }}
    >
      {children}
    </Profiler>
  );
}
const snapshot = () => Object.fromEntries(Object.entries(commits).map(([k, v]) => [k, { ...v }]));

function ActiveRoom({ id }: { id: string }) {
  const room = useChatStore((s) => s.rooms[id]);
  return <RoomView roomId={id} room={room} agents={agents} onOpenAgentChat={() => {}} />;
}

const roomList = (): RoomRecord[] => [
  { id: "r1", kind: "agents", status: "open", goal: "Plan the launch with Bo", participants: ["agent:ana", "agent:bo"], turns_used: 3, turn_budget: 0 },
  { id: "r2", kind: "agents", status: "open", goal: "Sort the inbox", participants: ["agent:ana", "agent:bo"], turns_used: 1 },
  { id: "g1", kind: "group", group_id: "g", status: "open", goal: "Standup", participants: ["human:you", "agent:ana", "agent:bo"], turns_used: 0 },
];

const fmt = (ms: number) => `${ms.toFixed(3)} ms`;

test("a room of 1,000 lines with two agents streaming", async () => {
  useChatStore.setState({ ...emptyRoomState(), streaming: true, verbose: true });
  const s = useChatStore.getState();
  s.syncRooms(roomList());
  s.setActiveRoom("r1");
  s.applyRoomSnapshot(
    "r1",
    roomList()[0],
    Array.from({ length: LINES }, (_, i) => ({ seq: i + 1, sender: i % 3 === 0 ? "human:you" : i % 3 === 1 ? "agent:ana" : "agent:bo", kind: "text", body: `Line ${i}: **some** _markdown_ with \`code\` and a [link](https://example.com/${i}).`, at: new Date(Date.UTC(2024, 0, 1) + i * 60_000).toISOString() })),
  );

  const t0 = performance.now();
  await act(async () => {
    render(
      <RoomConnectionContext.Provider value={rooms}>
        <Measured id="tabs">
          <RoomTabs agents={agents} />
        </Measured>
        <Measured id="view">
          <ActiveRoom id="r1" />
        </Measured>
      </RoomConnectionContext.Provider>,
    );
  });
  const shown = performance.now() - t0;

  const frame = (f: Record<string, unknown>) => handleRoomFrame(useChatStore.getState(), "r1", f as never);
  act(() => {
    frame({ type: "room_turn_started", speaker: "agent:ana", turn_started_at: new Date().toISOString() });
    frame({ type: "room_turn_started", speaker: "agent:bo", turn_started_at: new Date().toISOString() });
  });
  const before = snapshot();
  const times: number[] = [];
  for (let i = 0; i < FRAMES; i++) {
    const agent = i % 2 === 0 ? "ana" : "bo";
    const start = performance.now();
    act(() => {
      if (i % 50 === 25) frame({ event_type: "ToolCall", agent_slug: agent, tool_name: "Read", tool_use_id: `u${i}`, tool_input: { file_path: `/notes/${i}.md` } });
      else frame({ event_type: "TextDelta", agent_slug: agent, text: ` word${i}` });
      // The room list poll, with nothing changed.
      if (i % 100 === 99) useChatStore.getState().syncRooms(roomList());
    });
    times.push(performance.now() - start);
  }
  const after = snapshot();
  times.sort((a, b) => a - b);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  const viewCommits = after.view.count - before.view.count;
  console.log(`rooms-ui: show a room of ${LINES} lines: ${fmt(shown)}`);
  console.log(`rooms-ui: ${FRAMES} streamed frames from two agents: mean ${fmt(mean)} per frame, p95 ${fmt(times[Math.floor(times.length * 0.95)])}`);
  console.log(`rooms-ui: commits per frame: tabs ${((after.tabs.count - before.tabs.count) / FRAMES).toFixed(3)}, view ${(viewCommits / FRAMES).toFixed(3)} (${fmt((after.view.ms - before.view.ms) / Math.max(1, viewCommits))} rendering each)`);
});

function conversationLists() {
  const chats = Array.from({ length: CHATS }, (_, i) => ({
    id: `c${i}`,
    session_slug: i === 0 ? "main" : `desk-${i.toString(16).padStart(12, "0")}`,
    conversation_id: `conv-${i}`,
    title: `Chat number ${i} about something`,
    renamed: i % 7 === 0,
    live: i < 400,
    home: i === 0,
    archived: i >= 400,
    running: null,
    unread: i % 11 === 0,
    last_message_at: new Date(Date.UTC(2024, 0, 1) + i * 3_600_000).toISOString(),
  }));
  const routines = Array.from({ length: ROUTINES }, (_, i) => ({
    name: `routine-${i}`,
    source: i % 5 === 0 ? "agent" : "user",
    kind: i % 10 === 0 ? "once" : "recurring",
    schedule: `${i % 60} ${i % 24} * * 1-5`,
    timezone: i % 2 ? "UTC" : "Europe/Paris",
    enabled: i % 9 !== 0,
    held: false,
    problem: null,
    status: i % 10 === 0 ? "done" : null,
    next_run: new Date(Date.UTC(2030, 0, 1) + i * 60_000).toISOString(),
    last_run_at: new Date(Date.UTC(2024, 0, 1) + i * 60_000).toISOString(),
    recent: ["reported", "quiet", "failed"].slice(0, i % 4),
    description: `Routine ${i}`,
    origin_label: "Telegram",
    session_slug: `cron-routine-${i}`,
  }));
  const sessions = [
    { slug: "main", chat_type: "desktop", last_message_at: "2024-01-01T00:00:00Z" },
    ...Array.from({ length: 30 }, (_, i) => ({ slug: `telegram-${i}`, chat_type: i % 2 ? "telegram_dm" : "whatsapp_group", display_name: `Contact ${i}`, last_message_at: "2024-01-01T00:00:00Z", unread: i % 3 === 0 })),
    ...Array.from({ length: ROUTINES }, (_, i) => ({ slug: `cron-routine-${i}`, chat_type: "cron", last_message_at: "2024-01-01T00:00:00Z" })),
  ];
  const turnedAway = Array.from({ length: 5 }, (_, i) => ({ key: `+1555000${i}`, channel: "whatsapp", kind: "person", name: `Sender ${i}`, last_seen: 1_700_000_000, can_allow: true }));
  // Each reply is parsed afresh, as a network reply would be.
  return Object.fromEntries(Object.entries({ sessions, chats, routines, turnedAway }).map(([k, v]) => [k, JSON.stringify(v)]));
}

test("the conversations column with 500 chats and 50 routines, polled with nothing changed", async () => {
  const text = conversationLists();
  const api: ConversationsApi = {
    listSessions: async () => JSON.parse(text.sessions),
    listChats: async () => JSON.parse(text.chats),
    listRoutines: async () => JSON.parse(text.routines),
    listTurnedAway: async () => JSON.parse(text.turnedAway),
  };
  const clock = manualClock();
  const poll = new ConversationsPoll("ana", { clock, api }, conversationsStore);
  const drain = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  useChatStore.setState({ activeAgentId: "ana", sessionGroupFolded: { scheduled: false, watching: false } });
  poll.start();
  await act(drain);
  const conn = { activeAgent: agents[0], agents, deleteChat: async () => {} } as unknown as ChatConnection;
  const t0 = performance.now();
  await act(async () => {
    render(
      <ConnectionContext.Provider value={conn}>
        <Measured id="column">
          <ConversationsColumn variant="side" />
        </Measured>
      </ConnectionContext.Provider>,
    );
  });
  const shown = performance.now() - t0;
  const before = snapshot();
  const times: number[] = [];
  const cpu: number[] = [];
  for (let i = 0; i < POLLS; i++) {
    const start = performance.now();
    const used = process.cpuUsage();
    await act(async () => {
      clock.advance(3_000);
      await drain();
    });
    const spent = process.cpuUsage(used);
    times.push(performance.now() - start);
    cpu.push((spent.user + spent.system) / 1000);
  }
  poll.stop();
  const after = snapshot();
  const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  console.log(`rooms-ui: show the column (${CHATS} chats, ${ROUTINES} routines): ${fmt(shown)}`);
  console.log(`rooms-ui: an unchanged poll (median of ${POLLS}): ${fmt(median(times))} wall, ${fmt(median(cpu))} CPU (target under 2 ms)`);
  console.log(`rooms-ui: column commits over ${POLLS} unchanged polls: ${after.column.count - before.column.count}`);
});
