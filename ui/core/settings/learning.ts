// The learning review's status as the Routines tab tells it: today's line,
// each recent review's line, and the form's checks. Pure.

import { isObject } from "../guards";
import { amountOf, numberOf, wholeNumber } from "./values";
import type { Change } from "./routines";

export interface LearningToday {
  reviewsCap: number;
  reviews: number;
  triage: number;
  tokens: number;
  metered: boolean;
  costUsd: number;
  capped: boolean;
}

export interface LearningReview {
  ts: unknown;
  title: string | null;
  sessionSlug: string | null;
  outcome: string;
  applied: unknown;
  proposals: number | null;
  reason: string | null;
}

export interface LearningStatus {
  enabled: boolean;
  /** The daemon decides (no explicit switch in the file). */
  automatic: boolean;
  why: string | null;
  dailyBudgetUsd: number | null;
  maxReviews: number | null;
  today: LearningToday;
  recent: LearningReview[];
}

const num = (v: unknown, fallback = 0) => numberOf(v) ?? fallback;
const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function readLearning(value: unknown): LearningStatus {
  const r = isObject(value) ? value : {};
  const t = isObject(r.today) ? r.today : {};
  return {
    enabled: r.enabled === true,
    automatic: r.mode === "auto",
    why: str(r.why),
    dailyBudgetUsd: numberOf(r.daily_budget_usd) ?? null,
    maxReviews: numberOf(r.max_reviews_per_day) ?? numberOf(t.reviews_cap) ?? null,
    today: {
      reviewsCap: num(t.reviews_cap),
      reviews: num(t.reviews),
      triage: num(t.triage),
      tokens: num(t.input_tokens) + num(t.output_tokens),
      metered: t.metered === true,
      costUsd: num(t.cost_usd),
      capped: t.capped === true,
    },
    recent: (Array.isArray(r.recent) ? r.recent : []).filter(isObject).map((e) => ({
      ts: e.ts,
      title: str(e.title),
      sessionSlug: str(e.session_slug),
      outcome: typeof e.outcome === "string" ? e.outcome : "",
      applied: e.applied,
      proposals: numberOf(e.proposals) ?? null,
      reason: str(e.reason),
    })),
  };
}

/** "<n>k tokens" (rounded thousands) from 1000 up, else "<n> tokens". */
export function tokensText(n: number): string {
  return n >= 1000 ? `${Math.round(n / 1000)}k tokens` : `${n} tokens`;
}

export function todayLine(today: LearningToday): string {
  if (today.capped) return "Today's limit is reached. Tonight's dream still looks at every conversation.";
  if (today.reviews === 0 && today.triage === 0) return "Today: no reviews yet.";
  let line = `Today: ${today.reviews} of ${today.reviewsCap} reviews, ${today.triage} quick checks · ${tokensText(today.tokens)}`;
  if (today.metered && today.costUsd > 0) line += ` · $${today.costUsd.toFixed(2)}`;
  return line;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function reviewOutcome(r: LearningReview): string {
  const reason = r.reason ?? "";
  switch (r.outcome) {
    case "saved":
    case "applied": {
      const proposals = r.proposals ?? 0;
      if (r.applied || proposals === 0) {
        const n = typeof r.applied === "number" ? r.applied : proposals;
        return `Saved ${plural(n, "note", "notes")}`;
      }
      return `Proposed ${plural(proposals, "change", "changes")}`;
    }
    case "proposed":
      return `Proposed ${plural(r.proposals ?? 0, "change", "changes")}`;
    case "nothing":
      return "Nothing worth saving";
    case "running":
      return "Reviewing now";
    case "failed":
      return `Failed: ${reason}`;
    case "review":
    case "sent_to_review":
      return "Sent to review";
    case "capped":
      return "Skipped: daily limit reached";
    case "skipped":
      return reason === "" || reason === "daily_limit" || reason === "capped" ? "Skipped: daily limit reached" : `Skipped: ${reason}`;
    default:
      return r.outcome;
  }
}

/** "HH:MM" of a review's time in the user's zone; "" when it is no time. */
export function reviewClock(ts: unknown): string {
  const ms = typeof ts === "number" ? (ts < 1e12 ? ts * 1000 : ts) : typeof ts === "string" ? Date.parse(ts) : NaN;
  if (!Number.isFinite(ms)) return "";
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function reviewLine(r: LearningReview): string {
  return `${reviewClock(r.ts)} · ${r.title ?? r.sessionSlug ?? ""} · ${reviewOutcome(r)}`;
}

export interface LearningForm {
  enabled: boolean;
  reviews: string;
  budget: string;
}

/** The writes of the learning form: only what changed from the status it was loaded with. */
export function learningChanges(form: LearningForm, status: LearningStatus): { ok: true; changes: Change[] } | { ok: false; message: string } {
  const reviews = wholeNumber(form.reviews);
  if (reviews === null || reviews > 12) return { ok: false, message: "Enter a whole number from 0 to 12." };
  let budget: number | null = null;
  if (status.today.metered) {
    budget = amountOf(form.budget);
    if (budget === null || budget < 0) return { ok: false, message: "Enter an amount of $0 or more." };
  }
  const changes: Change[] = [];
  if (form.enabled !== status.enabled) changes.push(["learning.enabled", form.enabled]);
  if (reviews !== status.maxReviews) changes.push(["learning.max_reviews_per_day", reviews]);
  if (budget !== null && budget !== status.dailyBudgetUsd) changes.push(["learning.daily_budget_usd", budget]);
  return { ok: true, changes };
}
