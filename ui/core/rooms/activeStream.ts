// The stream of the room on screen: whenever the store's active room changes,
// the old stream closes and the new room's opens; its frames go into the
// store. One stream at a time.

import { createStore, type StoreApi } from "zustand/vanilla";
import { tagged } from "../log";
import type { ChatStore } from "../store/state";
import { handleRoomFrame, type RoomStreamFrame } from "./roomFrames";
import { RoomSocket } from "./roomSocket";

const log = tagged("useRoomConnection");

/** What the active room's stream needs of a socket. */
export interface RoomStreamSocket {
  onFrame(listener: (frame: RoomStreamFrame) => void): () => void;
  onConnect(listener: () => void): () => void;
  onDisconnect(listener: (reason: string) => void): () => void;
  onNotFound(listener: () => void): () => void;
  connect(): Promise<void>;
  close(): void;
}

export interface RoomStreamView {
  /** The active room's stream is open. */
  roomConnected: boolean;
}

export class ActiveRoomStream {
  readonly view: StoreApi<RoomStreamView> = createStore<RoomStreamView>(() => ({ roomConnected: false }));
  private socket: RoomStreamSocket | null = null;
  private roomId: string | null = null;
  private unsubscribe: (() => void) | null = null;

  constructor(
    private readonly store: StoreApi<ChatStore>,
    private readonly makeSocket: (roomId: string) => RoomStreamSocket = (id) => new RoomSocket(id),
  ) {}

  start(): void {
    if (this.unsubscribe) return;
    this.unsubscribe = this.store.subscribe((s, prev) => {
      if (s.activeRoomId !== prev.activeRoomId) this.follow(s.activeRoomId);
    });
    this.follow(this.store.getState().activeRoomId);
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.follow(null);
  }

  private setConnected(on: boolean): void {
    if (this.view.getState().roomConnected !== on) this.view.setState({ roomConnected: on });
  }

  private follow(roomId: string | null): void {
    if (roomId === this.roomId) return;
    this.socket?.close();
    this.socket = null;
    this.roomId = roomId;
    this.setConnected(false);
    if (roomId === null) return;
    const socket = this.makeSocket(roomId);
    this.socket = socket;
    const mine = () => this.socket === socket;
    socket.onFrame((frame) => {
      if (mine()) handleRoomFrame(this.store.getState(), roomId, frame);
    });
    socket.onConnect(() => mine() && this.setConnected(true));
    socket.onDisconnect(() => mine() && this.setConnected(false));
    socket.onNotFound(() => {
      if (!mine()) return;
      this.setConnected(false);
      this.store.getState().closeRoomTab(roomId);
    });
    // A first connect that fails is retried by the socket itself.
    socket.connect().catch((err: unknown) => log.info(`room ${roomId}: first connect failed:`, err instanceof Error ? err.message : err));
  }
}
