// The tool calls of a turn running in a session the user only reads: the
// view listens on the agent's chat socket for that session while the turn
// runs, and keeps the calls of that one turn.

import { createStore, type StoreApi } from "zustand/vanilla";
import { QuorAgentSocket } from "../agentSocket";
import { isEvent, type QuorFrame } from "../frames";
import { briefOf, type ToolCallRecord } from "../toolCalls";

export interface LiveCallsSocket {
  onFrame(listener: (frame: QuorFrame) => void): () => void;
  connect(): Promise<void>;
  close(): void;
}

/** Applies one frame of the session to the running turn's calls; the same list when nothing changes. */
export function withCallFrame(calls: readonly ToolCallRecord[], frame: QuorFrame, sessionSlug: string, now: number): readonly ToolCallRecord[] {
  if (frame.session_slug !== undefined && frame.session_slug !== sessionSlug) return calls;
  if (isEvent(frame, "ToolCall")) {
    const id = frame.tool_use_id || undefined;
    if (id && calls.some((c) => c.toolUseId === id)) return calls;
    const name = frame.tool_name || "tool";
    const call: ToolCallRecord = { name, status: "running", startedAt: now, brief: briefOf(name, frame.tool_input) };
    if (id) call.toolUseId = id;
    if (frame.tool_input) call.input = frame.tool_input;
    if (frame.parent_tool_use_id) call.parentToolUseId = frame.parent_tool_use_id;
    return [...calls, call];
  }
  if (isEvent(frame, "ToolResult")) {
    const id = frame.tool_use_id || undefined;
    for (let i = calls.length - 1; i >= 0; i--) {
      const c = calls[i];
      if (c.status !== "running" || (id ? c.toolUseId !== id : c.name !== frame.tool_name)) continue;
      const next = calls.slice();
      next[i] = { ...c, status: frame.is_error === true ? "error" : "done", endedAt: now };
      return next;
    }
  }
  return calls;
}

export class LiveCalls {
  readonly view: StoreApi<{ calls: readonly ToolCallRecord[] }> = createStore(() => ({ calls: [] as readonly ToolCallRecord[] }));
  private socket: LiveCallsSocket | null = null;
  private key: string | null = null;

  constructor(private readonly makeSocket: (agent: string, sessionSlug: string) => LiveCallsSocket = (a, s) => new QuorAgentSocket(a, s)) {}

  /** Follows the turn `turnId` of the session, or nothing (null): the socket opens and closes with the turn. */
  follow(agent: string, sessionSlug: string, turnId: string | null): void {
    const key = turnId ? `${agent}\u0000${sessionSlug}\u0000${turnId}` : null;
    if (key === this.key) return;
    this.key = key;
    this.socket?.close();
    this.socket = null;
    this.view.setState({ calls: [] });
    if (!key) return;
    const socket = this.makeSocket(agent, sessionSlug);
    this.socket = socket;
    socket.onFrame((frame) => {
      if (this.socket !== socket) return;
      const calls = this.view.getState().calls;
      const next = withCallFrame(calls, frame, sessionSlug, Date.now());
      if (next !== calls) this.view.setState({ calls: next });
    });
    socket.connect().catch(() => {
      // The socket retries by itself; the view shows what it has.
    });
  }

  stop(): void {
    this.follow("", "", null);
  }
}
