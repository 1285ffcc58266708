// A reply is read out once, when it has finished: the text that streams in
// is not a live region (every piece would interrupt the last), and a finished
// reply is said whole through the page's announcer, as the view shows it.

import { useEffect, useRef, type RefObject } from "react";
import type { Message } from "../../core/store/types";
import { announce } from "../common/Announcer";

export function useReplyAnnouncer(messages: readonly Message[], column: RefObject<HTMLElement | null>, agentName: string | undefined): void {
  const streaming = useRef<Set<string> | null>(null);
  useEffect(() => {
    const now = new Set(messages.filter((m) => m.streaming === true).map((m) => m.id));
    const before = streaming.current;
    streaming.current = now;
    // A chat opened or switched to says nothing of what was already there.
    if (before === null) return;
    for (const id of before) {
      if (now.has(id)) continue;
      const shown = Array.from(column.current?.querySelectorAll<HTMLElement>("[data-message-id]") ?? []).find((el) => el.dataset.messageId === id);
      const text = shown?.querySelector(".msg-parts")?.textContent?.trim();
      if (text) announce(`${agentName || "Agent"}: ${text}`);
    }
  }, [messages, column, agentName]);
}
