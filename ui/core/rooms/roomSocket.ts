// The stream of one room: it only listens. A close with the daemon's "check
// me" code, or one before it opened, asks whether the room still exists; a
// room that is gone ends the stream, anything else reconnects.

import { BASE, WS_BASE } from "../api/base";
import { authHeaders } from "../api/token";
import { ReconnectingSocket } from "../reconnectingSocket";
import { parseRoomFrame, type RoomStreamFrame } from "./roomFrames";

/** The room existence probe: only a 404 says the room is gone; any other answer, or none, means it exists. */
async function roomGone(roomId: string): Promise<boolean> {
  try {
    const response = await fetch(`${BASE}/conversations/${encodeURIComponent(roomId)}`, { headers: await authHeaders() });
    return response.status === 404;
  } catch {
    return false;
  }
}

export class RoomSocket extends ReconnectingSocket<RoomStreamFrame> {
  readonly roomId: string;

  constructor(roomId: string) {
    const tag = `roomGateway:${roomId}`;
    super(`${WS_BASE}/conversations/${encodeURIComponent(roomId)}/stream`, {
      tag,
      parse: (data) => parseRoomFrame(data, tag),
      probe: async () => ((await roomGone(roomId)) ? "gone" : "present"),
      abortedText: `Connect aborted for room ${roomId}`,
      createFailedText: (error) => `Failed to create WebSocket for room ${roomId}: ${error}`,
      goneText: `Room '${roomId}' not found`,
      logReconnects: false,
    });
    this.roomId = roomId;
  }

  get notFound(): boolean {
    return this.gone;
  }

  onNotFound(listener: () => void): () => void {
    return this.onGone(listener);
  }
}
