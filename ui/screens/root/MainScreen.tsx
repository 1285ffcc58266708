// The main screen: mounts the chat-session controller once for the page and
// hands it to the frame.

import { useQuorConnection } from "../../core/useQuorConnection";
import { ConnectionContext } from "../frame/connection";
import { Frame } from "../frame/Frame";

export function MainScreen() {
  const conn = useQuorConnection();
  return (
    <ConnectionContext.Provider value={conn}>
      <Frame />
    </ConnectionContext.Provider>
  );
}
