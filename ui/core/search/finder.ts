// Find in one conversation: the daemon says which of its stored messages
// match (the whole conversation, not only what the page holds), and the
// finder keeps the place among them. Results come as the user types; only the
// answer to the latest text counts.

import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../api/base";
import type { ConversationMatch, ConversationMatches } from "../api/types";
import type { Clock } from "../connection/clock";
import { LatestRequest } from "./latest";
import { TYPING_PAUSE_MS } from "./palette";

export interface FinderState {
  query: string;
  matches: ConversationMatch[];
  words: string[];
  /** The match shown, an index into `matches`; -1 with none. */
  current: number;
  loading: boolean;
  error: string | null;
  /** The matches answer the current text. */
  answered: boolean;
}

export interface FinderDeps {
  clock: Clock;
  search(q: string, signal?: AbortSignal): Promise<ConversationMatches>;
}

/** "3 of 12", "No matches", or nothing while there is nothing to say. */
export function findCount(s: Pick<FinderState, "query" | "matches" | "current" | "answered" | "error">): string {
  if (s.error) return "Search failed";
  if (s.query.trim() === "" || !s.answered) return "";
  if (s.matches.length === 0) return "No matches";
  return `${s.current + 1} of ${s.matches.length}`;
}

export class ChatFinder {
  readonly view: StoreApi<FinderState>;
  private readonly latest: LatestRequest;
  /** The seq to land on when the next answer comes (a result chosen in the palette). */
  private landOn: number | null;

  constructor(private readonly deps: FinderDeps, query = "", landOn: number | null = null) {
    this.view = createStore<FinderState>(() => ({
      query,
      matches: [],
      words: [],
      current: -1,
      loading: false,
      error: null,
      answered: false,
    }));
    this.landOn = landOn;
    this.latest = new LatestRequest(deps.clock);
    if (query.trim() !== "") this.schedule(0);
  }

  setQuery(query: string): void {
    if (query === this.view.getState().query) return;
    this.landOn = null;
    this.view.setState({ query, answered: false });
    this.schedule(TYPING_PAUSE_MS);
  }

  /** The next match, towards the end of the chat (wrapping to the first). */
  next(): void {
    this.step(1);
  }

  /** The previous match, towards the start of the chat (wrapping to the last). */
  previous(): void {
    this.step(-1);
  }

  dispose(): void {
    this.latest.stop();
  }

  private step(delta: number): void {
    const { matches, current } = this.view.getState();
    if (matches.length === 0) return;
    this.view.setState({ current: (current + delta + matches.length) % matches.length });
  }

  private schedule(ms: number): void {
    this.latest.schedule(ms, () => void this.run());
  }

  private async run(): Promise<void> {
    const query = this.view.getState().query;
    if (query.trim() === "") {
      this.latest.drop();
      this.view.setState({ matches: [], words: [], current: -1, loading: false, error: null, answered: true });
      return;
    }
    this.view.setState({ loading: true });
    const answer = await this.latest.ask((signal) => this.deps.search(query, signal));
    if (answer === null) return;
    if (answer.ok) {
      const reply = answer.value;
      const matches = Array.isArray(reply.matches) ? reply.matches : [];
      // Land on the chosen message, else on the newest match: the reader is usually at the end.
      const landed = this.landOn === null ? -1 : matches.findIndex((m) => m.seq === this.landOn);
      this.landOn = null;
      this.view.setState({
        matches,
        words: Array.isArray(reply.words) ? reply.words : [],
        current: landed >= 0 ? landed : matches.length - 1,
        loading: false,
        error: null,
        answered: true,
      });
    } else {
      this.view.setState({ loading: false, error: errorText(answer.error) || "The search failed.", answered: true });
    }
  }
}
