// The shared poll behind the conversations column and the read-only views:
// an agent's sessions, turned-away senders, chats and routines, read every
// 3 s, each list on its own. A list that fails keeps its last value and says
// why; a list equal to the last keeps its object, so nothing redraws. While
// the window is in the background the lists are read less often.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { ChatRow, SessionRow } from "../api/types";
import { errorText } from "../api/base";
import type { Clock } from "../connection/clock";
import { PacedTimer } from "../connection/pacedTimer";
import { windowActivity, type WindowActivity } from "../windowActivity";
import { readChats, readRoutines, readSessions, readTurnedAway, type Routine, type TurnedAwayEntry } from "./lists";

export const CONVERSATIONS_POLL_MS = 3_000;
/** Turn ids remembered so each turn's start asks for a refresh once. */
const REMEMBERED_TURNS = 20;

export interface ConversationLists {
  agent: string | null;
  sessions: SessionRow[] | null;
  turnedAway: TurnedAwayEntry[] | null;
  chats: ChatRow[] | null;
  routines: Routine[] | null;
  errors: { sessions: string | null; turnedAway: string | null; chats: string | null; routines: string | null };
  /** The first load is still running. */
  loading: boolean;
}

export type ListName = "sessions" | "turnedAway" | "chats" | "routines";

export function emptyLists(agent: string | null = null): ConversationLists {
  return {
    agent,
    sessions: null,
    turnedAway: null,
    chats: null,
    routines: null,
    errors: { sessions: null, turnedAway: null, chats: null, routines: null },
    loading: agent !== null,
  };
}

export interface ConversationsApi {
  listSessions(agent: string): Promise<unknown[]>;
  listTurnedAway(agent: string): Promise<unknown[]>;
  listChats(agent: string): Promise<unknown[]>;
  listRoutines(agent: string): Promise<unknown[]>;
}

const READERS: Record<ListName, { call: keyof ConversationsApi; read: (list: readonly unknown[]) => unknown[] }> = {
  sessions: { call: "listSessions", read: readSessions },
  turnedAway: { call: "listTurnedAway", read: readTurnedAway },
  chats: { call: "listChats", read: readChats },
  routines: { call: "listRoutines", read: readRoutines },
};

export class ConversationsPoll {
  readonly view: StoreApi<ConversationLists>;
  private readonly pace: PacedTimer;
  private running = false;
  private polling = false;
  private again = false;
  private readonly seenTurns: string[] = [];
  /** Each list's last value as JSON text: a reply with the same text keeps the stored object. */
  private readonly lastText: Partial<Record<ListName, string>> = {};

  constructor(
    readonly agent: string,
    private readonly deps: { clock: Clock; api: ConversationsApi; activity?: WindowActivity },
    view?: StoreApi<ConversationLists>,
  ) {
    this.pace = new PacedTimer(deps.clock, deps.activity ?? windowActivity, CONVERSATIONS_POLL_MS, () => void this.poll());
    this.view = view ?? createStore<ConversationLists>(() => emptyLists(agent));
    this.view.setState(emptyLists(agent), true);
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    void this.poll();
  }

  stop(): void {
    this.running = false;
    this.pace.cancel();
  }

  /** Reads the lists now; a poll already running is followed by one more right after it. */
  refresh(): void {
    if (!this.running) return;
    if (this.polling) {
      this.again = true;
      return;
    }
    this.pace.cancel();
    void this.poll();
  }

  /** A turn of one of the agent's sessions ended: a list that shows the session answering is read at once. */
  noteTurnEnd(sessionSlug: string): void {
    const { chats, sessions } = this.view.getState();
    const shownRunning =
      (chats ?? []).some((c) => c.running && c.session_slug === sessionSlug) || (sessions ?? []).some((r) => r.running && r.slug === sessionSlug);
    if (shownRunning) this.refresh();
  }

  /** A turn started in one of the agent's sessions: a chat the list does not have yet is read at once. */
  noteTurnStart(sessionSlug: string, turnId: string): void {
    if (this.seenTurns.includes(turnId)) return;
    this.seenTurns.push(turnId);
    if (this.seenTurns.length > REMEMBERED_TURNS) this.seenTurns.shift();
    const chats = this.view.getState().chats ?? [];
    if (!chats.some((c) => c.live && c.session_slug === sessionSlug)) this.refresh();
  }

  private async poll(): Promise<void> {
    this.polling = true;
    await Promise.all((Object.keys(READERS) as ListName[]).map((name) => this.read(name)));
    this.polling = false;
    if (!this.running) return;
    if (this.view.getState().loading) this.view.setState({ loading: false });
    if (this.again) {
      this.again = false;
      void this.poll();
      return;
    }
    this.pace.schedule();
  }

  private async read(name: ListName): Promise<void> {
    const { call, read } = READERS[name];
    let value: unknown[] | null = null;
    let error: string | null = null;
    try {
      const reply = await this.deps.api[call](this.agent);
      value = read(Array.isArray(reply) ? reply : []);
    } catch (err) {
      error = errorText(err) || "request failed";
    }
    if (!this.running) return;
    const s = this.view.getState();
    const patch: Partial<ConversationLists> = {};
    if (value !== null) {
      const text = JSON.stringify(value);
      if (text !== this.lastText[name] || s[name] === null) {
        this.lastText[name] = text;
        (patch as Record<string, unknown>)[name] = value;
      }
    }
    if (s.errors[name] !== error) patch.errors = { ...s.errors, [name]: error };
    if (Object.keys(patch).length > 0) this.view.setState(patch);
  }
}

/**
 * Marks the chat on screen as read while it is live and unread; when its
 * last message changed while the request ran, it marks it again.
 */
export class ViewedMarker {
  private inFlight = false;
  private sent: string | null = null;
  private latest: { slug: string; key: string; unread: boolean } | null = null;

  constructor(private readonly send: (sessionSlug: string) => Promise<unknown>) {}

  note(row: { session_slug: string; last_message_at?: string | null; unread?: unknown; live?: boolean } | null): void {
    this.latest = row && row.live ? { slug: row.session_slug, key: `${row.session_slug}\u0000${row.last_message_at ?? ""}`, unread: !!row.unread } : null;
    this.maybeSend();
  }

  private maybeSend(): void {
    const row = this.latest;
    if (this.inFlight || !row || !row.unread || row.key === this.sent) return;
    this.inFlight = true;
    this.sent = row.key;
    // A failure is not retried until the chat changes again.
    this.send(row.slug)
      .catch(() => undefined)
      .finally(() => {
        this.inFlight = false;
        this.maybeSend();
      });
  }
}
