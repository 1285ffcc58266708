// The room operations the frame mounted (`useRoomConnection`), handed to the
// room screens through this context.

import { createContext, useContext } from "react";
import type { RoomConnection } from "../../core/rooms/useRoomConnection";

export const RoomConnectionContext = createContext<RoomConnection | null>(null);

export function useRooms(): RoomConnection {
  const rooms = useContext(RoomConnectionContext);
  if (!rooms) throw new Error("useRooms: the frame has not mounted the room connection");
  return rooms;
}
