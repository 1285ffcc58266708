// The main screen's frame: agent sidebar, the conversations column, and the
// main pane; with the toast, the taskbar attention signal and "New agent".

import { useEffect, useRef, useState } from "react";
import { isDesktopShell, setTaskbarAttention } from "../../core/bridge";
import { tagged } from "../../core/log";
import { sessionColumnVisible } from "../../core/chatList";
import { useConversationsPoll } from "../../core/conversations/useConversations";
import { useRoomConnection } from "../../core/rooms/useRoomConnection";
import { useChatStore } from "../../core/store";
import { useMediaQuery, WIDE_QUERY } from "../common/useMediaQuery";
import { Announcer } from "../common/Announcer";
import { Toast } from "../common/Toast";
import { NewAgentDialog } from "../onboarding/NewAgentDialog";
import { SearchPaletteDialog } from "../search/SearchPalette";
import { useSearchKeys } from "../search/useSearchKeys";
import { useSearchUi } from "../../core/search/state";
import { ConversationsColumn } from "../conversations/ConversationsColumn";
import { useGroupRoomOpen } from "../rooms/ActiveRoom";
import { RoomConnectionContext } from "../rooms/roomConnection";
import { SettingsHost } from "../settings/SettingsHost";
import { attentionWanted, sidebarNotify } from "./agentList";
import { WARM_UP_AFTER_MS, warmUpMessageViews } from "../render/warmUp";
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

/** Where the conversations column goes: beside the sidebar when the window is wide enough. */
export const COLUMN_WIDE_QUERY = "(min-width: 768px)";

/** The conversations column of the active agent, its overlay, and the poll both it and the read-only views read. */
function useConversationsColumn() {
  const wide = useMediaQuery(COLUMN_WIDE_QUERY);
  const collapsed = useChatStore((s) => s.sessionColumnCollapsed);
  const agentId = useChatStore((s) => s.activeAgentId);
  const readOnly = useChatStore((s) => s.activeSessionSlug !== null || s.activeArchivedChat !== null);
  const groupRoomOpen = useGroupRoomOpen();
  const [overlayOpen, setOverlayOpen] = useState(false);
  const side = sessionColumnVisible("side", { groupRoomOpen, wide, collapsed });
  const overlay = !wide && overlayOpen && sessionColumnVisible("overlay", { groupRoomOpen, wide, collapsed });
  useConversationsPoll(agentId || null, side || overlay || readOnly);
  // The header's control reopens the side column, or shows the overlay on a narrow window.
  const open = wide ? (collapsed ? () => useChatStore.getState().setSessionColumnCollapsed(false) : undefined) : () => setOverlayOpen(true);
  return { side, overlay, open: groupRoomOpen ? undefined : open, closeOverlay: () => setOverlayOpen(false) };
}

export function Frame() {
  const wide = useMediaQuery(WIDE_QUERY);
  const [creating, setCreating] = useState(false);
  const rooms = useRoomConnection();
  const column = useConversationsColumn();
  useTaskbarAttention();
  useSearchKeys();
  const searching = useSearchUi((s) => s.paletteOpen);
  useEffect(() => {
    const timer = setTimeout(warmUpMessageViews, WARM_UP_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  return (
    <RoomConnectionContext.Provider value={rooms}>
    <div className={`app-frame${wide ? " is-wide" : " is-narrow"}`} data-app-frame>
      <Sidebar wide={wide} onNewAgent={() => setCreating(true)} />
      <div className="conversations-slot" data-conversations-slot>
        {column.side && <ConversationsColumn variant="side" />}
      </div>
      <MainPane onConversations={column.open} />
      {column.overlay && <ConversationsColumn variant="overlay" onClose={column.closeOverlay} />}
      <Toast />
      <Announcer />
      {creating && <NewAgentDialog onClose={() => setCreating(false)} />}
      {searching && <SearchPaletteDialog />}
      <SettingsHost />
    </div>
    </RoomConnectionContext.Provider>
  );
}
