// GitHub pull requests mentioned in a chat, and the words and tone of each chip.

import type { Message } from "../../core/store/types";

export const PR_MESSAGES_SCANNED = 30;
export const PR_LINKS_ASKED = 20;

const PR_LINK = /https?:\/\/github\.com\/([A-Za-z0-9][A-Za-z0-9-]{0,38})\/([A-Za-z0-9._-]{1,100})\/pull\/(\d{1,7})(?!\d)/g;

function linksIn(text: string): string[] {
  const found: string[] = [];
  PR_LINK.lastIndex = 0;
  for (let m = PR_LINK.exec(text); m; m = PR_LINK.exec(text)) {
    const before = m.index > 0 ? text[m.index - 1] : "";
    if (/[A-Za-z0-9]/.test(before)) continue;
    found.push(m[0]);
  }
  return found;
}

/**
 * The pull-request links of the last 30 messages, newest first, each once, at
 * most 20: from a message's content, then the text it had when streaming
 * ended (a final answer can replace what streamed), then its live output.
 */
export function collectPullRequestLinks(messages: readonly Pick<Message, "content" | "streamingContent" | "streamPreview">[]): string[] {
  const out: string[] = [];
  const recent = messages.slice(-PR_MESSAGES_SCANNED).reverse();
  for (const m of recent) {
    const text = [m.content, m.streamingContent, m.streamPreview].filter((t): t is string => typeof t === "string").join("\n");
    const links = linksIn(text).reverse();
    for (const link of links) {
      if (out.includes(link)) continue;
      out.push(link);
      if (out.length >= PR_LINKS_ASKED) return out;
    }
  }
  return out;
}

export interface PullRequestStatus {
  title?: string;
  state?: string;
  checks?: string;
  passed?: number;
  failed?: number;
  pending?: number;
  skipped?: number;
  review?: string;
  mergeable?: string;
}

export interface PullRequestEntry {
  repo: string;
  number: number;
  url: string;
  fetched_at?: string;
  not_found?: boolean;
  status?: PullRequestStatus | null;
}

export interface PullRequestReply {
  pull_requests: PullRequestEntry[];
  error?: string | null;
  available?: boolean;
}

export type ChipTone = "ok" | "fail" | "run" | "done" | "quiet";

export interface ChipView {
  label: string;
  tone: ChipTone;
  pulse: boolean;
  detail: string[];
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function chipView(entry: PullRequestEntry, reply: Pick<PullRequestReply, "error" | "available">): ChipView {
  const status = entry.status;
  if (!status) {
    if (entry.not_found) {
      return { label: "Not found", tone: "quiet", pulse: false, detail: ["GitHub has no such pull request, or your GitHub login cannot see it."] };
    }
    if (reply.available !== true || reply.error) {
      return { label: "Status unavailable", tone: "quiet", pulse: false, detail: [reply.error || "Status unavailable."] };
    }
    return { label: "Checking…", tone: "quiet", pulse: false, detail: ["Asking GitHub…"] };
  }

  let label: string;
  let tone: ChipTone;
  let pulse = false;
  if (status.state === "merged") {
    label = "Merged";
    tone = "done";
  } else if (status.state === "closed") {
    label = "Closed";
    tone = "quiet";
  } else {
    label = status.state === "draft" ? "Draft · " : "";
    if (status.checks === "failing") {
      label += plural(count(status.failed), "check failed", "checks failed");
      tone = "fail";
    } else if (status.checks === "pending") {
      label += plural(count(status.pending), "check running", "checks running");
      tone = "run";
      pulse = true;
    } else if (status.checks === "passing") {
      label += "Checks passed";
      tone = "ok";
    } else {
      label += "No checks";
      tone = "quiet";
    }
    if (status.mergeable === "conflicting") {
      label += " · Conflicts";
      tone = "fail";
    }
  }

  const detail: string[] = [];
  if (status.title) detail.push(status.title);
  const [p, f, r, s] = [count(status.passed), count(status.failed), count(status.pending), count(status.skipped)];
  detail.push(p + f + r + s === 0 ? "No checks ran on the latest commit." : `${p} passed, ${f} failed, ${r} running, ${s} skipped`);
  if (status.review === "approved") detail.push("Approved.");
  else if (status.review === "changes_requested") detail.push("Changes requested.");
  else if (status.review === "review_required") detail.push("Review required.");
  if (reply.error) detail.push(`Last refresh failed: ${reply.error}`);
  return { label, tone, pulse, detail };
}

export function readPullRequestReply(raw: unknown): PullRequestReply {
  const obj = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
  const list = Array.isArray(obj.pull_requests) ? obj.pull_requests : [];
  const pull_requests = list.filter(
    (e): e is PullRequestEntry =>
      typeof e === "object" &&
      e !== null &&
      typeof (e as PullRequestEntry).url === "string" &&
      typeof (e as PullRequestEntry).repo === "string" &&
      typeof (e as PullRequestEntry).number === "number",
  );
  return {
    pull_requests,
    error: typeof obj.error === "string" ? obj.error : null,
    available: obj.available === true,
  };
}
