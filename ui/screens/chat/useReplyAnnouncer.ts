// A reply is read out once, when it has finished: the text that streams in
// is not a live region (every piece would interrupt the last), and a finished
// reply is said whole through the page's announcer, as the view shows it.
//
// The chat and the rooms both say their replies through this one hook. A
// reply is said only when it was seen under way in this view first (a chat's
// message streaming, a room's speaker taking a turn) and then shows up
// finished, so what a view opens on, history that loads later and what a
// reconnection brings again stay quiet, and each reply is said once.

import { useEffect, useRef, type RefObject } from "react";
import { announce } from "../common/Announcer";

/** Someone whose reply is under way: a streaming message, a room's speaker. */
export interface ReplyUnderWay {
  source: string;
  /** When the turn started (epoch ms), where known: a finished reply from before it is not its answer. */
  since?: number;
}

/** A reply the view shows finished. */
export interface FinishedReply {
  /** The `data-reply-of` value of the element that shows its text. */
  id: string;
  /** Whose reply it is, as in `ReplyUnderWay`. */
  source: string;
  /** When it was said (epoch ms), where known. */
  at?: number;
  /** Said before its text ("Ada: …"); null where the shown text names its speaker itself. */
  speaker: string | null;
}

interface Memory {
  scope: string;
  /** Finished replies already looked at. */
  seen: Set<string>;
  /** Sources under way at the last look. */
  underWay: Set<string>;
  /** Sources whose reply is awaited, with when their turn started. */
  awaited: Map<string, number | undefined>;
  /** Replies to say once their text is laid out whole. */
  queue: FinishedReply[];
  timer: ReturnType<typeof setTimeout> | null;
}

const SETTLE_MS = 30;

/** A time text as epoch ms, or undefined when there is none or it cannot be read. */
export function timeOf(at: string | null | undefined): number | undefined {
  const ms = at ? Date.parse(at) : NaN;
  return Number.isNaN(ms) ? undefined : ms;
}

// Elements whose text is read as a block of its own: the next one must not run into it.
const BLOCKS = new Set(["P", "LI", "H1", "H2", "H3", "H4", "H5", "H6", "PRE", "BLOCKQUOTE", "TR", "TD", "TH", "DIV", "BR", "HR"]);

/** The text of `el` as it reads aloud: its blocks (paragraphs, items, rows) apart, its spaces collapsed. */
export function spokenText(el: Node): string {
  const parts: string[] = [];
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      parts.push(node.nodeValue ?? "");
      return;
    }
    const block = node.nodeType === Node.ELEMENT_NODE && BLOCKS.has((node as Element).tagName);
    if (block) parts.push(" ");
    node.childNodes.forEach(walk);
    if (block) parts.push(" ");
  };
  walk(el);
  return parts.join("").replace(/\s+/g, " ").trim();
}

/** Say the queued replies whose text is shown whole; keep those still being laid out. */
function sayReady(memory: Memory, column: HTMLElement | null): void {
  memory.queue = memory.queue.filter((reply) => {
    const shown = Array.from(column?.querySelectorAll<HTMLElement>("[data-reply-of]") ?? []).find((el) => el.dataset.replyOf === reply.id);
    if (!shown) return false;
    // A long reply is laid out over a few renders: say it whole, not its first part.
    if (shown.querySelector("[data-revealing]")) return true;
    const text = spokenText(shown);
    if (text) announce(reply.speaker === null ? text : `${reply.speaker}: ${text}`);
    return false;
  });
}

/**
 * `scope` names what the view shows (a chat key, a room id): a new one starts
 * afresh. `underWay` and `finished` should keep their identity between renders
 * while nothing in them changes.
 */
export function useReplyAnnouncer(
  scope: string,
  column: RefObject<HTMLElement | null>,
  underWay: readonly ReplyUnderWay[],
  finished: readonly FinishedReply[],
): void {
  const memory = useRef<Memory | null>(null);
  useEffect(() => {
    let m = memory.current;
    const opened = m === null || m.scope !== scope;
    if (m === null || opened) {
      if (m?.timer) clearTimeout(m.timer);
      m = { scope, seen: new Set(), underWay: new Set(), awaited: new Map(), queue: [], timer: null };
      memory.current = m;
    }
    for (const u of underWay) if (!m.underWay.has(u.source)) m.awaited.set(u.source, u.since);
    m.underWay = new Set(underWay.map((u) => u.source));
    for (const reply of finished) {
      if (m.seen.has(reply.id)) continue;
      m.seen.add(reply.id);
      // A view that just opened says nothing of what was already there.
      if (opened || !m.awaited.has(reply.source)) continue;
      const since = m.awaited.get(reply.source);
      if (since !== undefined && reply.at !== undefined && reply.at < since) continue;
      m.awaited.delete(reply.source);
      m.queue.push(reply);
    }
    const settle = (held: Memory) => {
      held.timer = null;
      sayReady(held, column.current);
      if (held.queue.length > 0) held.timer = setTimeout(() => settle(held), SETTLE_MS);
    };
    if (m.queue.length > 0 && m.timer === null) settle(m);
  }, [scope, column, underWay, finished]);
  useEffect(
    () => () => {
      const m = memory.current;
      if (m?.timer) clearTimeout(m.timer);
      if (m) m.timer = null;
    },
    [],
  );
}
