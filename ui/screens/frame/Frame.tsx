// The main screen's frame: agent sidebar, the conversations column, and the
// main pane; with the toast, the taskbar attention signal and "New agent".

import { useEffect, useRef, useState } from "react";
import { isDesktopShell, setTaskbarAttention } from "../../core/bridge";
import { tagged } from "../../core/log";
import { useRoomConnection } from "../../core/rooms/useRoomConnection";
import { useChatStore } from "../../core/store";
import { useMediaQuery, WIDE_QUERY } from "../common/useMediaQuery";
import { Toast } from "../common/Toast";
import { NewAgentDialog } from "../onboarding/NewAgentDialog";
import { RoomConnectionContext } from "../rooms/roomConnection";
import { SettingsHost } from "../settings/SettingsHost";
import { attentionWanted, sidebarNotify } from "./agentList";
import { MainPane } from "./MainPane";
import { Sidebar } from "./Sidebar";

const log = tagged("Frame");

/** Tells the shell when an agent out of view needs the user; only changes are sent. */
export function useTaskbarAttention(): void {
  const wanted = useChatStore((s) =>
    attentionWanted(
      s.fetchedAgents.map((a) => a.id),
      s.activeAgentId,
      sidebarNotify(s),
      s.agentSeenCompletion,
    ),
  );
  const last = useRef(false);
  useEffect(() => {
    if (wanted === last.current) return;
    last.current = wanted;
    if (!isDesktopShell()) return;
    setTaskbarAttention(wanted).catch((err: unknown) => log.warn("set_taskbar_attention failed:", err));
  }, [wanted]);
}

/** Where the conversations column of the active agent goes. */
function ConversationsSlot() {
  return <div className="conversations-slot" data-conversations-slot />;
}

export function Frame() {
  const wide = useMediaQuery(WIDE_QUERY);
  const [creating, setCreating] = useState(false);
  const rooms = useRoomConnection();
  useTaskbarAttention();

  return (
    <RoomConnectionContext.Provider value={rooms}>
    <div className={`app-frame${wide ? " is-wide" : " is-narrow"}`} data-app-frame>
      <Sidebar wide={wide} onNewAgent={() => setCreating(true)} />
      <ConversationsSlot />
      <MainPane />
      <Toast />
      {creating && <NewAgentDialog onClose={() => setCreating(false)} />}
      <SettingsHost />
    </div>
    </RoomConnectionContext.Provider>
  );
}
