// What one message shows, in order: reply text, work groups, the plan card or
// plan update lines, delegation cards. Pure, so the rules can be tested apart
// from the components that draw them.

import { stripLoadSentinels } from "../../core/connection/text";
import type { ContextChip, Message } from "../../core/store/types";
import type { ToolCallRecord } from "../../core/toolCalls";
import { isQuietText } from "./replyText";
import { buildTimeline } from "./timeline";

export type MessagePart =
  | { kind: "text"; text: string; caret: boolean }
  | { kind: "work"; calls: ToolCallRecord[]; chips: ContextChip[] }
  | { kind: "plan-card"; call: ToolCallRecord }
  | { kind: "plan-update"; call: ToolCallRecord }
  | { kind: "delegate"; call: ToolCallRecord; children: ToolCallRecord[] };

export interface PartOptions {
  /** The message that carries the plan card; undefined means every message may. */
  planMessageId?: string | null;
  verbose: boolean;
  streaming: boolean;
}

/** The text a message shows: its live output while that is newer, else its content. */
export function displayText(m: Pick<Message, "content" | "streamPreview" | "streaming">): string {
  if (m.streamPreview && (m.streaming || m.content === "")) return stripLoadSentinels(m.streamPreview);
  return m.content;
}

export function messageParts(m: Message, options: PartOptions): MessagePart[] {
  const streaming = m.streaming === true;
  const entries = buildTimeline(displayText(m), m.toolCalls ?? []);
  const ownsPlanCard = options.planMessageId === undefined || options.planMessageId === m.id;

  const parts: MessagePart[] = [];
  let planCard: Extract<MessagePart, { kind: "plan-card" }> | null = null;
  for (const entry of entries) {
    switch (entry.kind) {
      case "text":
        parts.push({ kind: "text", text: entry.text, caret: false });
        break;
      case "work":
        parts.push({ kind: "work", calls: entry.calls, chips: [] });
        break;
      case "delegate":
        parts.push({ kind: "delegate", call: entry.call, children: entry.children });
        break;
      case "plan":
        if (!ownsPlanCard) {
          parts.push({ kind: "plan-update", call: entry.call });
        } else if (planCard) {
          // The card shows the newest state; later updates fold into it.
          planCard.call = entry.call;
        } else {
          planCard = { kind: "plan-card", call: entry.call };
          parts.push(planCard);
        }
        break;
    }
  }

  const chips = m.contextChips ?? [];
  if (chips.length > 0) {
    const lastWork = [...parts].reverse().find((p): p is Extract<MessagePart, { kind: "work" }> => p.kind === "work");
    if (lastWork) lastWork.chips = chips;
    else parts.push({ kind: "work", calls: [], chips });
  }

  const visible = parts.filter((p) => {
    switch (p.kind) {
      case "work":
      case "plan-update":
        return options.verbose;
      case "text":
        return streaming ? options.streaming : !isQuietText(p.text);
      default:
        return true;
    }
  });

  if (streaming) {
    for (let i = visible.length - 1; i >= 0; i--) {
      const p = visible[i];
      if (p.kind === "text") {
        visible[i] = { ...p, caret: true };
        break;
      }
    }
  }
  return visible;
}

/** Whether a finished reply offers "Copy": its content says something. */
export function canCopyMessage(m: Message): boolean {
  return !m.streaming && m.content.trim() !== "" && !isQuietText(m.content);
}

const LEADING_EMOJI =
  /^\p{Extended_Pictographic}[\p{Extended_Pictographic}\u{1F3FB}-\u{1F3FF}\uFE0E\uFE0F\u200D\s]*/u;

/** A system notice without its leading emoji (the notice draws its own icon). */
export function withoutLeadingEmoji(text: string): string {
  return text.replace(LEADING_EMOJI, "");
}
