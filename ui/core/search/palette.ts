// The search over everything said, as the palette runs it: results come as
// the user types (a short pause after the last key), only the answer to the
// latest question is shown, and filters for the agent and the time ask again
// at once.

import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../api/base";
import type { SearchIndexStatus, SearchOptions, SearchReply, SearchResult } from "../api/types";
import type { Clock } from "../connection/clock";
import { LatestRequest } from "./latest";

/**
 * How long typing pauses before the search goes out: none. Each key asks at
 * once (keys that come together in one task ask once) and the answer to an
 * earlier text is dropped, so the results follow the typing with no wait.
 */
export const TYPING_PAUSE_MS = 0;
export const RESULTS_PAGE = 20;

export type TimeRange = "any" | "day" | "week" | "month" | "year";

export const TIME_RANGES: ReadonlyArray<{ value: TimeRange; label: string }> = [
  { value: "any", label: "Any time" },
  { value: "day", label: "Past day" },
  { value: "week", label: "Past week" },
  { value: "month", label: "Past month" },
  { value: "year", label: "Past year" },
];

const RANGE_MS: Record<Exclude<TimeRange, "any">, number> = {
  day: 86_400_000,
  week: 7 * 86_400_000,
  month: 30 * 86_400_000,
  year: 365 * 86_400_000,
};

/** The `since` of a time range, seen from `now`; null for any time. */
export function sinceOf(range: TimeRange, now: number): string | null {
  return range === "any" ? null : new Date(now - RANGE_MS[range]).toISOString();
}

export interface PaletteState {
  query: string;
  agent: string | null;
  range: TimeRange;
  results: SearchResult[];
  /** The searched words as the daemon folded them. */
  words: string[];
  /** A search is under way (the results shown are the previous question's). */
  loading: boolean;
  error: string | null;
  nextCursor: string | null;
  index: SearchIndexStatus | null;
  /** The result the keyboard is on. */
  active: number;
  /** The results answer the current question (not an earlier one). */
  answered: boolean;
}

export interface PaletteDeps {
  clock: Clock;
  search(q: string, options: SearchOptions): Promise<SearchReply>;
}

const EMPTY: PaletteState = {
  query: "",
  agent: null,
  range: "any",
  results: [],
  words: [],
  loading: false,
  error: null,
  nextCursor: null,
  index: null,
  active: 0,
  answered: false,
};

export class SearchPalette {
  readonly view: StoreApi<PaletteState>;
  private readonly latest: LatestRequest;

  constructor(private readonly deps: PaletteDeps, initial: Partial<PaletteState> = {}) {
    this.view = createStore<PaletteState>(() => ({ ...EMPTY, ...initial }));
    this.latest = new LatestRequest(deps.clock);
  }

  setQuery(query: string): void {
    this.view.setState({ query, answered: false });
    this.schedule(TYPING_PAUSE_MS);
  }

  setAgent(agent: string | null): void {
    this.view.setState({ agent, answered: false });
    this.schedule(0);
  }

  setRange(range: TimeRange): void {
    this.view.setState({ range, answered: false });
    this.schedule(0);
  }

  /** Moves the keyboard's place among the results, wrapping at the ends. */
  move(delta: number): void {
    const { results, active } = this.view.getState();
    if (results.length === 0) return;
    this.view.setState({ active: (active + delta + results.length) % results.length });
  }

  setActive(index: number): void {
    const { results } = this.view.getState();
    if (index >= 0 && index < results.length) this.view.setState({ active: index });
  }

  /** The next page of the same question. */
  loadMore(): void {
    const s = this.view.getState();
    if (!s.nextCursor || s.loading || !s.answered) return;
    void this.run(s.nextCursor);
  }

  dispose(): void {
    this.latest.stop();
  }

  private schedule(ms: number): void {
    this.latest.schedule(ms, () => void this.run(null));
  }

  private async run(cursor: string | null): Promise<void> {
    const s = this.view.getState();
    if (s.query.trim() === "") {
      this.latest.drop();
      this.view.setState({ results: [], words: [], loading: false, error: null, nextCursor: null, active: 0, answered: true });
      return;
    }
    this.view.setState({ loading: true });
    const answer = await this.latest.ask((signal) =>
      this.deps.search(s.query, { agent: s.agent, since: sinceOf(s.range, this.deps.clock.now()), limit: RESULTS_PAGE, cursor, signal }),
    );
    if (answer === null) return;
    if (answer.ok) {
      const reply = answer.value;
      const results = Array.isArray(reply.results) ? reply.results : [];
      this.view.setState((now) => ({
        results: cursor ? [...now.results, ...results] : results,
        words: Array.isArray(reply.words) ? reply.words : [],
        nextCursor: typeof reply.next_cursor === "string" ? reply.next_cursor : null,
        index: reply.index ?? null,
        loading: false,
        error: null,
        active: cursor ? now.active : 0,
        answered: true,
      }));
    } else {
      this.view.setState({ loading: false, error: errorText(answer.error) || "The search failed.", answered: true });
    }
  }
}

/** What the palette says about the daemon's index while it is being built; null once it is ready. */
export function indexNote(index: SearchIndexStatus | null): string | null {
  if (!index || index.state === "ready") return null;
  if (index.state === "unavailable") return "Search is unavailable: the index could not be opened.";
  if (index.total > 0) {
    const share = Math.min(100, Math.floor((100 * index.done) / index.total));
    return `Indexing your conversations… ${share}%. Results may be missing until it is done.`;
  }
  return "Indexing your conversations… Results may be missing until it is done.";
}
