// Replies no model wrote: the daemon's demo engine answers while nothing real
// is set up, and says so on every frame. Each such reply wears a small "Demo
// reply" tag, and the first one in a chat has one line under it on how to
// connect a model.

import { useChatStore } from "../../core/store";
import type { Message } from "../../core/store/types";
import "./demoReply.css";

export const DEMO_REPLY_NOTE = "Tamsel's demo engine wrote this, not a model.";

export function isDemoReply(message: Pick<Message, "role" | "demo">): boolean {
  return message.role === "assistant" && message.demo === true;
}

/** The chat's first demo reply, which carries the line on connecting a model; null when there is none. */
export function firstDemoReplyId(messages: readonly Message[]): string | null {
  return messages.find(isDemoReply)?.id ?? null;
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
