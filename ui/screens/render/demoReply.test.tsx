import { fireEvent, render } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";

import { historyToMessages } from "../../core/connection/history";
import { ChatSession } from "../../core/connection/chatSession";
import { checkedFrame, freshStore } from "../../core/connection/fakes";
import { handleFrame } from "../../core/connection/frameHandlers";
import { useChatStore } from "../../core/store";
import type { Message } from "../../core/store/types";
import { manualClock } from "../../core/testing/manualClock";
import { agentRecord } from "../frame/testAgents";
import { ChatView } from "../chat/ChatView";
import { DEMO_REPLY_NOTE, demoNotePlace, firstDemoReplyId } from "./DemoReplyTag";
import { MessageView } from "./MessageView";

const reply = (id: string, demo?: boolean, turnId?: string): Message => ({
  id,
  role: "assistant",
  content: `reply ${id}`,
  timestamp: new Date(0),
  ...(demo ? { demo } : {}),
  ...(turnId ? { turnId } : {}),
});

beforeEach(() => useChatStore.setState({ settingsOpen: false, settingsIntent: null, agentOverrides: {} }));

describe("demo replies", () => {
  it("are marked from the turn's frames and from the stored history, and a model's reply is not", () => {
    const store = freshStore();
    const clock = manualClock();
    const chat = new ChatSession("ana", { store, clock });
    const ctx = { store, forceScroll: () => {}, attentionScroll: () => {} };
    const feed = (raw: Record<string, unknown>) => {
      const frame = checkedFrame(raw);
      if (frame) handleFrame(chat, frame, ctx);
      store.flushStreamed();
    };
    feed({ event_type: "TextDelta", text: "You said hi", turn_id: "t1", demo: true });
    feed({ event_type: "TurnCompleted", response: "You said hi", turn_id: "t1", demo: true });
    feed({ event_type: "TextDelta", text: "Hello", turn_id: "t2" });
    feed({ event_type: "TurnCompleted", response: "Hello", turn_id: "t2" });
    feed({ type: "turn_result", response: "Late", turn_id: "t3", demo: true });
    const replies = (store.getState().agentMessages.ana ?? []).filter((m) => m.role === "assistant");
    expect(replies.map((m) => [m.content, m.demo === true])).toEqual([
      ["You said hi", true],
      ["Hello", false],
      ["Late", true],
    ]);

    const history = historyToMessages([
      { role: "user", content: "hi", message_id: 1 },
      { role: "assistant", content: "You said hi", message_id: 2, demo: true },
      { role: "assistant", content: "Hello", message_id: 3 },
    ]);
    expect(history.map((m) => m.demo === true)).toEqual([false, true, false]);
  });

  it("wear the tag; the chat's first one carries the line that opens AI providers", () => {
    const list = [reply("a"), reply("b", true), reply("c", true)];
    expect(firstDemoReplyId(list)).toBe("b");
    expect(firstDemoReplyId([reply("a")])).toBeNull();
    const { container } = render(
      <>
        {list.map((m) => (
          <MessageView key={m.id} message={m} demoNote={m.id === firstDemoReplyId(list)} />
        ))}
      </>,
    );
    const tagged = [...container.querySelectorAll("[data-message-id]")].map((el) => el.querySelector("[data-demo-reply]")?.textContent ?? null);
    expect(tagged).toEqual([null, "Demo reply", "Demo reply"]);
    const notes = container.querySelectorAll("[data-demo-note]");
    expect(notes).toHaveLength(1);
    expect(notes[0].closest("[data-message-id]")?.getAttribute("data-message-id")).toBe("b");
    fireEvent.click(container.querySelector("[data-demo-connect]")!);
    expect(useChatStore.getState().settingsOpen).toBe(true);
    expect(useChatStore.getState().settingsIntent).toEqual({ tab: "providers" });
  });

  it("place the agent's one note: its first demo reply, found again by its turn after a reload, and in no other chat", () => {
    const first = [reply("a"), reply("b", true, "t1"), reply("c", true, "t2")];
    expect(demoNotePlace(first, undefined)).toBe("b");
    // History gives the same replies new ids; their turns stay.
    expect(demoNotePlace([reply("h1", true, "t1"), reply("h2", true, "t2")], "t1")).toBe("h1");
    expect(demoNotePlace([reply("d", true, "t9")], "t1")).toBeNull();
    expect(demoNotePlace([reply("e", true)], "e")).toBe("e");
  });

  it("say it once per agent, calmly, with the way to AI providers", () => {
    const ana = agentRecord("ana");
    const view = (key: string, messages: Message[]) => (
      <ChatView agent={ana} chatKey={key} messages={messages} thinking={false} forceScrollCounter={0} attentionScrollCounter={0} />
    );
    const { container, rerender } = render(view("ana", [reply("a", true, "t1"), reply("b", true, "t2")]));
    expect(container.querySelectorAll("[data-demo-reply]")).toHaveLength(2);
    expect([...container.querySelectorAll("[data-demo-note]")].map((n) => n.textContent)).toEqual([`${DEMO_REPLY_NOTE} Connect a model in AI providers`]);
    expect(useChatStore.getState().agentOverrides.ana?.demoNoteAt).toBe("t1");
    // Another chat of the same agent: the replies keep their tag, the note is not said again.
    rerender(view("ana::desk-0123456789ab", [reply("c", true, "t3")]));
    expect(container.querySelectorAll("[data-demo-reply]")).toHaveLength(1);
    expect(container.querySelectorAll("[data-demo-note]")).toHaveLength(0);
  });
});
