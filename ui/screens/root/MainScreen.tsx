// The main screen: mounts the chat-session controller once for the page and
// hands it to the frame, once the frame can show real states (see frameReady).

import { useEffect, useRef, useState } from "react";
import { useChatStore } from "../../core/store";
import { useQuorConnection } from "../../core/useQuorConnection";
import { ConnectionContext } from "../frame/connection";
import { Frame } from "../frame/Frame";
import { FRAME_WAIT_LIMIT_MS, frameReady } from "./frameReady";
import { StartingScreen } from "./StartingScreen";

export function MainScreen() {
  const conn = useQuorConnection();
  const agentIds = useChatStore((s) => s.fetchedAgents.map((a) => a.id).join("\n"));
  const attempted = useRef(false);
  if (conn.connecting) attempted.current = true;
  const [timedOut, setTimedOut] = useState(false);
  const [shown, setShown] = useState(false);

  const ready =
    shown ||
    frameReady({
      agentIds: agentIds === "" ? [] : agentIds.split("\n"),
      activeAgentId: conn.activeAgentId,
      connected: conn.connected,
      connecting: conn.connecting,
      notRunning: conn.agentNotRunning,
      attempted: attempted.current,
      timedOut,
    });

  useEffect(() => {
    if (ready) return;
    const t = setTimeout(() => setTimedOut(true), FRAME_WAIT_LIMIT_MS);
    return () => clearTimeout(t);
  }, [ready]);

  // Once shown, the frame stays: later disconnects are real states it reports itself.
  useEffect(() => {
    if (ready && !shown) setShown(true);
  }, [ready, shown]);

  // The start-up screen goes on as it was, without fading in again.
  if (!ready) return <StartingScreen continued />;
  return (
    <ConnectionContext.Provider value={conn}>
      <Frame />
    </ConnectionContext.Provider>
  );
}
