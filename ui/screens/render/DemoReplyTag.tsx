// Replies no model wrote: the daemon's demo engine answers while nothing real
// is set up, and says so on every frame. Each such reply wears a small "Demo
// reply" tag, and an agent's first one has one calm line under it, once for
// the agent, on how to connect a model.

import { useChatStore } from "../../core/store";
import type { Message } from "../../core/store/types";
import "./demoReply.css";

export const DEMO_REPLY_NOTE = "This agent's replies are demo replies until a model is connected.";

export function isDemoReply(message: Pick<Message, "role" | "demo">): boolean {
  return message.role === "assistant" && message.demo === true;
}

/** The chat's first demo reply; null when there is none. */
export function firstDemoReplyId(messages: readonly Message[]): string | null {
  return messages.find(isDemoReply)?.id ?? null;
}

/** What marks a reply across reloads: its turn (history gives replies new ids), else its id. */
export function demoNoteMark(message: Pick<Message, "id" | "turnId">): string {
  return message.turnId ?? message.id;
}

/**
 * The reply that carries the agent's one note: the one marked for it when the
 * agent has a mark (only if that reply is in this chat), else the chat's first
 * demo reply, which then becomes the agent's.
 */
export function demoNotePlace(messages: readonly Message[], mark: string | undefined): string | null {
  if (mark === undefined) return firstDemoReplyId(messages);
  return messages.find((m) => isDemoReply(m) && demoNoteMark(m) === mark)?.id ?? null;
}

export function DemoReplyTag({ message }: { message: Message }) {
  if (!isDemoReply(message)) return null;
  return (
    <span className="msg-demo-tag" title="No model wrote this reply: Tamsel's demo engine did." data-demo-reply>
      Demo reply
    </span>
  );
}

export function DemoReplyNote() {
  return (
    <p className="msg-demo-note" data-demo-note>
      {DEMO_REPLY_NOTE}{" "}
      <button type="button" className="msg-demo-link" onClick={() => useChatStore.getState().openSettings({ tab: "providers" })} data-demo-connect>
        Connect a model in AI providers
      </button>
    </p>
  );
}
