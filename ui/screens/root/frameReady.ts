// When the main screen may show its frame. Until the roster has been read and
// the open agent's chat has had its first answer (connected, not running, or a
// failed attempt), every header, sidebar and banner would show a placeholder
// of a state that is not the real one ("Agent", an empty sidebar,
// "Disconnected" before the first try has ended). The start-up screen stays
// until then, or until the time limit: a daemon that answers that slowly has
// a real problem, and the frame then shows it as it is.

export const FRAME_WAIT_LIMIT_MS = 5000;

export interface FrameReadiness {
  /** The agent ids the controller has read from the daemon. */
  agentIds: readonly string[];
  activeAgentId: string;
  connected: boolean;
  connecting: boolean;
  notRunning: boolean;
  /** The open agent's chat has begun connecting at least once. */
  attempted: boolean;
  timedOut: boolean;
}

export function frameReady(r: FrameReadiness): boolean {
  if (r.timedOut) return true;
  if (!r.agentIds.includes(r.activeAgentId)) return false;
  return r.connected || r.notRunning || (r.attempted && !r.connecting);
}
