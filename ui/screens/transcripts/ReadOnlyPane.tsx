// The read-only view the frame shows instead of the live chat: a routine's
// report, a session's transcript or an archived chat, chosen by the open
// session slug (or routine key) and the conversations lists.

import { useShallow } from "zustand/react/shallow";
import { archivedChatSession, chatRowTitle } from "../../core/chatList";
import { routineForKey } from "../../core/conversations/report";
import { routineSessionSlug } from "../../core/conversations/routines";
import { useConversations } from "../../core/conversations/useConversations";
import type { ArchivedChatRef, AgentRecord } from "../../core/store/types";
import { RoutineReport } from "./RoutineReport";
import { SessionTranscript } from "./SessionTranscript";
import "./transcripts.css";

function ArchivedChat({ agent, chat }: { agent: AgentRecord; chat: ArchivedChatRef }) {
  const row = useConversations((l) => l.chats?.find((c) => c.id === chat.instanceId));
  const title = row ? chatRowTitle(row) : chat.title;
  const session = archivedChatSession({ instanceId: chat.instanceId, conversationId: chat.conversationId, title }, row?.last_message_at ?? null);
  return <SessionTranscript agent={agent} session={session} mode={{ kind: "archived", heading: `Desktop · ${title}` }} stale={false} userLabel="You" />;
}

export function ReadOnlyPane({ agent, sessionSlug, archived, agentRunning }: { agent: AgentRecord; sessionSlug: string | null; archived: ArchivedChatRef | null; agentRunning: boolean }) {
  const lists = useConversations(useShallow((l) => ({ sessions: l.sessions, routines: l.routines, errors: l.errors, loading: l.loading })));
  if (archived) return <ArchivedChat agent={agent} chat={archived} />;
  if (!sessionSlug) return null;
  const routines = lists.routines ?? [];
  const sessions = lists.sessions ?? [];
  const routine = routineForKey(routines, sessionSlug);
  if (routine) {
    // An agent routine named like a user routine has no session of its own to show.
    const shared = routine.source === "agent" && routines.some((r) => r.source !== "agent" && r.name === routine.name);
    const session = shared ? null : sessions.find((s) => s.slug === routineSessionSlug(routine)) ?? null;
    return <RoutineReport key={sessionSlug} agent={agent} routine={routine} session={session} agentRunning={agentRunning} />;
  }
  const session = sessions.find((s) => s.slug === sessionSlug);
  if (session) return <SessionTranscript key={session.slug} agent={agent} session={session} mode={{ kind: "live" }} stale={lists.errors.sessions !== null} />;
  const error = lists.errors.sessions ?? lists.errors.routines;
  return (
    <div className="ro-pane">
      <p className="ro-state">{lists.loading || (lists.sessions === null && !error) ? "Loading conversation…" : error ? `Couldn't load this conversation: ${error}` : "This conversation is no longer listed."}</p>
    </div>
  );
}
