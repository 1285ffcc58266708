// The main pane of the frame, top to bottom: the sign-in banner, the
// connection banner, the chat or room header, the room tabs, the chat (or
// the open room, or the panel that stands in for it while the agent is not
// running) and the composer.

import { useChatStore } from "../../core/store";
import { selectActiveChatKey } from "../../core/store";
import { useDeploymentStore } from "../../core/deployment";
import { AlertIcon } from "../common/icons";
import { useSearchUi } from "../../core/search/state";
import { ChatHeader, type HeaderStatus } from "../chat/ChatHeader";
import { ChatView } from "../chat/ChatView";
import { FindBar } from "../chat/FindBar";
import { ComposerSlot } from "../chat/ComposerSlot";
import { GatePanel } from "../chat/GatePanel";
import { PullRequestStrip } from "../chat/PullRequestStrip";
import { liveChatRowKey } from "../../core/chatList";
import { useConversations } from "../../core/conversations/useConversations";
import { isGroupRoom } from "../../core/rooms/records";
import { ActiveRoomComposer, ActiveRoomHeader, ActiveRoomView, useActiveRoom } from "../rooms/ActiveRoom";
import { RoomTabs } from "../rooms/RoomTabs";
import { ReadOnlyPane } from "../transcripts/ReadOnlyPane";
import { useConnection } from "./connection";
import { FileDropArea } from "./FileDrop";
import { UpdateBanner } from "../../system/UpdateBanner";
import { EngineNotice } from "../../system/EngineNotice";
import { useDaemonState } from "../../core/daemonHealth";

interface BannerCopy {
  text: string;
  button: string;
  action: "providers" | "claude";
}

export function signInBannerCopy({
  engine,
  engineState,
  authMode,
  signedOut,
  message,
}: {
  engine: string | undefined;
  engineState: { auth_state?: string; connected?: boolean } | undefined;
  authMode: string | null;
  signedOut: boolean;
  message: string | null | undefined;
}): BannerCopy | null {
  if (engine === "gemini" || engine === "codex") {
    if (!engineState || !(engineState.auth_state === "signed_out" || engineState.connected === false)) return null;
    return engine === "gemini"
      ? { text: "Connect your Google account to continue.", button: "Connect Gemini", action: "providers" }
      : { text: "Connect your ChatGPT account to continue.", button: "Connect ChatGPT", action: "providers" };
  }
  if (!signedOut) return null;
  const tail = message ? ` — ${message}` : "";
  if (authMode === "openrouter") {
    return { text: `OpenRouter needs attention — check your key, credits, and model in Settings${tail}`, button: "Open Settings", action: "providers" };
  }
  if (authMode === "api_key") {
    return { text: "Your Anthropic API key is missing or invalid — update it in Settings", button: "Open Settings", action: "providers" };
  }
  return { text: `Sign in to Claude to use your agents${tail}`, button: "Sign in to Claude", action: "claude" };
}

function SignInBanner() {
  const conn = useConnection();
  const activeId = useChatStore((s) => s.activeAgentId);
  const engine = useChatStore((s) => s.agentEngine[activeId]);
  const engineState = useDeploymentStore((s) => (engine ? s.engines[engine] : undefined));
  const authMode = useDeploymentStore((s) => s.authMode);
  const copy = signInBannerCopy({ engine, engineState, authMode, signedOut: conn.authSignedOut, message: conn.authMessage });
  if (!copy) return null;
  const waiting = copy.action === "claude" && conn.signingIn;
  return (
    <div className="banner banner-warning" data-signin-banner role="status">
      <AlertIcon size={15} />
      <span className="banner-text">{copy.text}</span>
      <button
        type="button"
        className="btn btn-sm btn-primary"
        disabled={waiting}
        onClick={() => {
          if (copy.action === "claude") void conn.handleClaudeLogin();
          else {
            const s = useChatStore.getState();
            s.setSettingsIntent({ tab: "providers" });
            s.setSettingsOpen(true);
          }
        }}
      >
        {waiting ? "Waiting for browser sign in…" : copy.button}
      </button>
    </div>
  );
}

export function MainPane({ onConversations }: { onConversations?: () => void }) {
  const conn = useConnection();
  const chatKey = useChatStore(selectActiveChatKey);
  const agent = conn.activeAgent;
  const permissions = useChatStore((s) => s.agentPendingPermissions[chatKey]);
  const limits = useChatStore((s) => s.agentPendingLimitFallbacks[chatKey]);
  const stageFiles = useChatStore((s) => s.stageFiles);
  const active = useActiveRoom();
  const sessionSlug = useChatStore((s) => s.activeSessionSlug);
  const archived = useChatStore((s) => (s.activeArchivedChat && s.activeArchivedChat.agentId === agent?.id ? s.activeArchivedChat : null));
  const readOnly = !active && !!agent && (sessionSlug !== null || archived !== null);

  const waiting = Object.keys(permissions ?? {}).length > 0 || Object.keys(limits ?? {}).length > 0;
  const rowRunning = useConversations((l) => !l.errors.sessions && !!l.chats?.some((c) => c.running && agent && liveChatRowKey(agent.id, c) === chatKey));
  const working = conn.thinking || conn.messages.some((m) => m.streaming) || rowRunning;
  const status: HeaderStatus = waiting ? "waiting" : working ? "working" : "idle";
  const stopped = conn.agentNotRunning;
  const agentName = agent?.name || "your agent";
  // While the engine itself is away its notice speaks for every chat.
  const engineAway = useDaemonState().kind !== "ok";
  const find = useSearchUi((s) => (s.find && s.find.chatKey === chatKey ? s.find : null));

  return (
    <main className="main-pane" data-main-pane>
      <UpdateBanner />
      <EngineNotice />
      <SignInBanner />
      {!conn.connected && !stopped && agent && !engineAway && (
        <div className={`banner ${conn.connecting ? "banner-info" : "banner-error"}`} data-connection-banner role="status">
          {conn.connecting && <span className="spinner" />}
          <span className="banner-text">{conn.connecting ? "Reconnecting…" : "Disconnected from agent"}</span>
        </div>
      )}
      {active ? (
        <ActiveRoomHeader room={active.room} speaking={active.speaking} agents={conn.agents} />
      ) : (
        <ChatHeader
          agent={agent}
          connected={conn.connected}
          reconnecting={conn.connecting || engineAway}
          status={status}
          readOnly={readOnly}
          onConversations={onConversations}
          onStopAgent={() => (agent ? conn.handleEmergencyStop(agent.slug) : undefined)}
        />
      )}
      {!active && !readOnly && !stopped && agent && <PullRequestStrip agentSlug={agent.slug} chatKey={chatKey} messages={conn.messages} />}
      <RoomTabs agents={conn.agents} />
      {!active && !readOnly && !stopped && agent && find && <FindBar key={chatKey} agent={agent.slug} chatKey={chatKey} request={find} />}
      {active ? (
        <FileDropArea target={{ kind: "room", group: isGroupRoom(active.room), agentName }}>
          <ActiveRoomView roomId={active.roomId} room={active.room} agents={conn.agents} />
        </FileDropArea>
      ) : readOnly && agent ? (
        <FileDropArea target={{ kind: "read-only", agentName }}>
          <ReadOnlyPane agent={agent} sessionSlug={sessionSlug} archived={archived} agentRunning={!stopped} />
        </FileDropArea>
      ) : (
        <FileDropArea target={{ kind: "chat", onFiles: (files) => stageFiles(chatKey, files) }}>
          {stopped ? (
            <GatePanel
              key={agent?.slug ?? ""}
              gate={conn.gate}
              agent={agent}
              onStart={() => (agent ? conn.handleStartAgent(agent.slug) : undefined)}
              onReEnable={() => (agent ? conn.handleReEnable(agent.slug) : undefined)}
            />
          ) : (
            <ChatView
              agent={agent}
              chatKey={chatKey}
              messages={conn.messages}
              thinking={conn.thinking}
              forceScrollCounter={conn.forceScrollCounter}
              attentionScrollCounter={conn.attentionScrollCounter}
            />
          )}
        </FileDropArea>
      )}
      {/* The group composer does not depend on any agent's chat socket; an agent-to-agent room has none. */}
      {active ? (
        <ActiveRoomComposer room={active.room} speaking={active.speaking} agents={conn.agents} />
      ) : (
        /* A stopped agent keeps its composer (and the draft in it), disabled until the agent is back; a read-only view has none. */
        agent && !readOnly && <ComposerSlot chatKey={chatKey} agentSlug={agent.slug} disabled={!conn.connected} />
      )}
    </main>
  );
}
