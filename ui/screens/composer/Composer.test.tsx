import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../core/api";
import { ApiError } from "../../core/api/base";
import { useChatStore } from "../../core/store";
import { Composer, type ComposerProps } from "./Composer";

const DESK = "ana::desk-0123456789ab";

function resetStore() {
  useChatStore.setState({
    activeAgentId: "ana",
    activeChatByAgent: {},
    agentDrafts: {},
    agentStaged: {},
    agentMessages: {},
    agentThinking: {},
  });
}

function setup(props: Partial<ComposerProps> = {}) {
  const onSend = vi.fn<NonNullable<ComposerProps["onSend"]>>(async () => ({ status: "sent" }));
  const onStop = vi.fn();
  const utils = render(
    <Composer onSend={onSend} onStop={onStop} activeAgentId="ana" activeAgent={{ name: "Ana", busyModeDesktop: "steer" }} {...props} />,
  );
  const box = () => screen.getByRole("combobox") as HTMLTextAreaElement;
  const type = (value: string) => fireEvent.change(box(), { target: { value, selectionStart: value.length, selectionEnd: value.length } });
  return { ...utils, onSend: (props.onSend as typeof onSend) ?? onSend, onStop, box, type };
}

beforeEach(resetStore);
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("sending", () => {
  it("sends on Enter, keeps Shift+Enter for a new line, and names the agent", async () => {
    const { box, type, onSend } = setup();
    expect(box().placeholder).toBe("Message Ana... (type / for commands)");
    type("hello");
    fireEvent.keyDown(box(), { key: "Enter", shiftKey: true });
    expect(onSend).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(onSend).toHaveBeenCalledWith("hello", "ana");
    expect(box().value).toBe("");
    expect(screen.getByText("Enter to send · Shift+Enter for new line · / for commands")).toBeTruthy();
  });

  it("makes selected text a link on Ctrl+K and leaves Ctrl+K with nothing selected to the app's search", () => {
    const { box, type } = setup();
    type("see docs");
    box().setSelectionRange(8, 8);
    expect(fireEvent.keyDown(box(), { key: "k", ctrlKey: true })).toBe(true);
    expect(box().value).toBe("see docs");
    box().setSelectionRange(4, 8);
    expect(fireEvent.keyDown(box(), { key: "k", ctrlKey: true })).toBe(false);
    expect(box().value).toBe("see [docs](url)");
  });

  it("never sends while an input method is composing", async () => {
    const { box, type, onSend } = setup();
    type("にほんご");
    fireEvent.compositionStart(box());
    fireEvent.keyDown(box(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(box(), { key: "Enter" });
    fireEvent.compositionEnd(box());
    // WebKit reports the Enter that confirms a composition with key code 229.
    fireEvent.keyDown(box(), { key: "Enter", keyCode: 229 });
    expect(onSend).not.toHaveBeenCalled();
    expect(box().value).toBe("にほんご");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(onSend).toHaveBeenCalledWith("にほんご", "ana");
  });

  it("does nothing while the chat is disconnected, and keeps the text", () => {
    const { box, type, onSend } = setup({ disabled: true });
    type("later");
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
    expect(box().value).toBe("later");
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["a failure answer", async () => ({ status: "failed", reason: "Ana is not connected" }), "Could not send that message: Ana is not connected"],
    ["a rejection", async () => Promise.reject(new Error("socket closed")), "Could not send that message: socket closed"],
    ["false", async () => false, "Could not send that message."],
  ])("gives the text back with the failure after %s", async (_what, answer, shown) => {
    const onSend = vi.fn(answer);
    const { box, type } = setup({ onSend });
    type("important words");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(box().value).toBe("important words");
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(useChatStore.getState().agentDrafts.ana).toBe("important words");
  });

  it("does not let a sent message come back as the draft", async () => {
    vi.useFakeTimers();
    const { box, type } = setup();
    type("sent quickly");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    expect(useChatStore.getState().agentDrafts.ana).toBe("");
  });
});

describe("focus", () => {
  it.each([
    [
      "the Send button",
      () => ({}),
      async () => {
        fireEvent.change(screen.getByRole("combobox"), { target: { value: "hi" } });
        return screen.getByRole("button", { name: "Send" });
      },
    ],
    ["the Stop button", () => ({ generating: true }), async () => screen.getByRole("button", { name: "Stop" })],
    [
      "a staged file's remove button",
      () => ({}),
      async () => {
        act(() => useChatStore.getState().stageFiles("ana", [new File(["x"], "a.txt")]));
        return screen.getByRole("button", { name: "Remove a.txt" });
      },
    ],
  ])("goes back to the box after %s", async (_what, props, button) => {
    const { box } = setup(props());
    const target = await button();
    target.focus();
    await act(async () => {
      fireEvent.click(target);
    });
    expect(document.activeElement).toBe(box());
  });
});

describe("focus on a chat switch", () => {
  it.each([
    ["takes the focus", false, true],
    ["leaves it in a dialog open over the chat", true, false],
  ])("%s", (_what, dialogOpen, boxFocused) => {
    const dialog = document.createElement("div");
    if (dialogOpen) dialog.setAttribute("aria-modal", "true");
    const control = document.createElement("button");
    dialog.appendChild(control);
    document.body.appendChild(dialog);
    try {
      const { box } = setup();
      control.focus();
      act(() => useChatStore.getState().setActiveChat("ana", DESK));
      expect(document.activeElement === box()).toBe(boxFocused);
    } finally {
      dialog.remove();
    }
  });
});

describe("the caret", () => {
  it("stays after what the user types when the chat switched between two empty boxes", () => {
    const { box, type } = setup();
    act(() => useChatStore.getState().setActiveChat("ana", DESK));
    type("h");
    expect(box().selectionStart).toBe(1);
    type("he");
    expect(box().selectionStart).toBe(2);
  });
});

describe("staged files", () => {
  it("uploads files to the inbox and sends them as attachments", async () => {
    const upload = vi.spyOn(api, "uploadToInbox").mockImplementation(async (_a, f) => ({ filename: `stored-${(f as File).name}` }));
    const { box, type, onSend } = setup();
    act(() => useChatStore.getState().stageFiles("ana", [new File(["x"], "notes.txt", { type: "text/plain" })]));
    expect(screen.getByRole("button", { name: "Remove notes.txt" }).title).toBe("Remove attachment");
    type("see attached");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(upload).toHaveBeenCalledWith("ana", expect.any(File), "main");
    expect(onSend).toHaveBeenCalledWith("see attached", "ana", [{ filename: "notes.txt", filepath: "stored-notes.txt", type: "text/plain" }], undefined);
    expect(useChatStore.getState().agentStaged.ana).toEqual([]);
    expect(box().value).toBe("");
  });

  it("keeps text and files when an upload fails", async () => {
    vi.spyOn(api, "uploadToInbox").mockRejectedValue(new ApiError(413, JSON.stringify({ detail: "the file is larger than 26214400 bytes" })));
    const { box, type, onSend } = setup();
    act(() => useChatStore.getState().stageFiles("ana", [new File(["x"], "big.bin")]));
    type("with a big file");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(onSend).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("Upload failed: the file is larger than 26214400 bytes");
    expect(box().value).toBe("with a big file");
    expect(useChatStore.getState().agentStaged.ana?.map((f) => f.file.name)).toEqual(["big.bin"]);
  });

  it("puts the files back when the send itself fails, without uploading them again", async () => {
    const upload = vi.spyOn(api, "uploadToInbox").mockImplementation(async (_a, f) => ({ filename: (f as File).name }));
    const onSend = vi.fn().mockResolvedValueOnce({ status: "failed", reason: "Ana is not connected" }).mockResolvedValue({ status: "sent" });
    const { box, type } = setup({ onSend });
    act(() => useChatStore.getState().stageFiles("ana", [new File(["x"], "plan.md")]));
    type("the plan");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(box().value).toBe("the plan");
    expect(useChatStore.getState().agentStaged.ana?.map((f) => f.file.name)).toEqual(["plan.md"]);
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(upload).toHaveBeenCalledTimes(1);
    expect(onSend).toHaveBeenLastCalledWith("the plan", "ana", [expect.objectContaining({ filepath: "plan.md" })], undefined);
  });

  it("stages pasted images under numbered names", () => {
    const { box } = setup();
    const files = [new File(["1"], "", { type: "image/png" }), new File(["2"], "", { type: "image/png" })];
    fireEvent.paste(box(), { clipboardData: { files, types: ["Files"] } });
    expect(useChatStore.getState().agentStaged.ana?.map((f) => f.file.name)).toEqual(["pasted-image-1.png", "pasted-image-2.png"]);
  });
});

describe("command menu", () => {
  it("moves with the arrows, fills commands that take arguments, and sends the others", async () => {
    const { box, type, onSend } = setup();
    type("/mo");
    const rows = () => screen.getAllByRole("option");
    expect(rows().map((r) => r.getAttribute("data-command-row"))).toEqual(["/model", "/model list", "/model status"]);
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(box().value).toBe("/model ");
    expect(onSend).not.toHaveBeenCalled();

    type("/mo");
    // The box is a combobox that names its list and the row chosen in it.
    expect(box().getAttribute("aria-expanded")).toBe("true");
    expect(box().getAttribute("aria-controls")).toBe(screen.getByRole("listbox").id);
    const shown: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      shown.push(this);
    };
    fireEvent.keyDown(box(), { key: "ArrowUp" });
    expect(rows()[2].getAttribute("aria-selected")).toBe("true");
    expect(box().getAttribute("aria-activedescendant")).toBe(rows()[2].id);
    // The row the arrows chose is scrolled into the list's view.
    expect(shown.at(-1)).toBe(rows()[2]);
    Reflect.deleteProperty(Element.prototype, "scrollIntoView");
    fireEvent.keyDown(box(), { key: "ArrowDown" });
    fireEvent.keyDown(box(), { key: "ArrowDown" });
    expect(rows()[1].getAttribute("aria-selected")).toBe("true");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(onSend).toHaveBeenCalledWith("/model list", "ana");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(box().getAttribute("aria-expanded")).toBe("false");
  });

  it("dismisses with Escape, but Escape stops a running reply first", () => {
    const { box, type, onStop, rerender, onSend } = setup();
    type("/st");
    fireEvent.keyDown(box(), { key: "Escape" });
    expect(box().value).toBe("");
    expect(onStop).not.toHaveBeenCalled();
    rerender(<Composer onSend={onSend} onStop={onStop} activeAgentId="ana" activeAgent={{ name: "Ana" }} generating />);
    type("/st");
    fireEvent.keyDown(box(), { key: "Escape" });
    expect(onStop).toHaveBeenCalledTimes(1);
    expect(box().value).toBe("/st");
  });
});

describe("drafts and restored text", () => {
  it("files a draft under the chat it was typed in when the chat changes within the pause", () => {
    const { type, box } = setup();
    type("half a thought");
    act(() => useChatStore.getState().setActiveChat("ana", DESK));
    expect(useChatStore.getState().agentDrafts.ana).toBe("half a thought");
    expect(box().value).toBe("");
    act(() => useChatStore.getState().setActiveChat("ana", "ana"));
    expect(box().value).toBe("half a thought");
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(screen.getByRole("combobox"), { key: "Escape" })],
    ["the Stop button", () => fireEvent.click(screen.getByRole("button", { name: "Stop" }))],
  ])("files what was typed before %s stops the turn, so the stop sees the box is not empty", (_what, stopIt) => {
    vi.useFakeTimers();
    let draftAtStop: string | undefined;
    const onStop = vi.fn(() => {
      draftAtStop = useChatStore.getState().agentDrafts.ana;
    });
    const { type } = setup({ generating: true, onStop });
    type("a follow-up");
    stopIt();
    expect(onStop).toHaveBeenCalledTimes(1);
    expect(draftAtStop).toBe("a follow-up");
  });

  it("puts a restored text only into an empty box", () => {
    const consumed = vi.fn();
    const { box, type, rerender, onSend, onStop } = setup();
    const at = (restoreText: string) =>
      rerender(<Composer onSend={onSend} onStop={onStop} activeAgentId="ana" restoreText={restoreText} onRestoreConsumed={consumed} />);
    at("the stopped message");
    expect(box().value).toBe("the stopped message");
    type("something new");
    at("");
    at("an older message");
    expect(box().value).toBe("something new");
    expect(consumed).toHaveBeenCalledTimes(2);
    expect(useChatStore.getState().agentDrafts.ana).toBe("something new");
  });
});

describe("steering", () => {
  it("steers the running turn and shows the message waiting", async () => {
    const steer = vi.spyOn(api, "steerTurn").mockResolvedValue({ outcome: "offered" });
    const { box, type, onSend } = setup({ generating: true });
    expect(screen.getByText(/Enter: the agent reads this at its next step · Ctrl\+Enter/)).toBeTruthy();
    type("also check the logs");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter", ctrlKey: true });
    });
    expect(steer).toHaveBeenCalledWith("ana", expect.objectContaining({ message: "also check the logs", session_slug: "main", mode: "interrupt" }));
    expect(onSend).not.toHaveBeenCalled();
    const [msg] = useChatStore.getState().agentMessages.ana;
    expect(msg.steer).toMatchObject({ mode: "interrupt", state: "waiting" });
  });

  it("sends an ordinary message in queue mode", async () => {
    const steer = vi.spyOn(api, "steerTurn");
    const { box, type, onSend } = setup({ generating: true, activeAgent: { name: "Ana", busyModeDesktop: "queue" } });
    type("next");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(steer).not.toHaveBeenCalled();
    expect(onSend).toHaveBeenCalledWith("next", "ana");
  });
});

describe("group mode", () => {
  const group = {
    roomId: "r1",
    groupName: "Standup",
    participants: ["agent:ana", "agent:bo", "human:me"],
    agentsBySlug: { ana: { name: "Ana", emoji: "🌱" }, bo: { name: "Bo", emoji: "📚" } },
    send: vi.fn(async () => undefined),
  };

  it("picks a mention with the keyboard and says whom the message reaches", async () => {
    const { box, type } = setup({ group: { ...group } });
    expect(box().placeholder).toBe("Message Standup…  (@ to reach one agent)");
    type("hi @b");
    expect(screen.getAllByRole("option").map((o) => o.getAttribute("data-mention-row"))).toEqual(["bo"]);
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(box().value).toBe("hi @bo ");
    expect(screen.getByText(/^Goes to Bo only\./)).toBeTruthy();
    type("@zed hello");
    expect(document.querySelector("[data-group-reach]")?.textContent).toMatch(/^@zed matches nobody in this group\. This message will reach nobody/);
  });

  it("closes the picker on Escape until the text changes, and stops the group's turns with /stop", () => {
    const onStop = vi.fn();
    const { box, type } = setup({ group: { ...group }, onStop, generating: true });
    type("@a");
    fireEvent.keyDown(box(), { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onStop).not.toHaveBeenCalled();
    type("@an");
    expect(screen.getAllByRole("option").map((o) => o.getAttribute("data-mention-row"))).toEqual(["ana"]);

    type("/st");
    expect(screen.getAllByRole("option").map((o) => o.getAttribute("data-command-row"))).toEqual(["/stop"]);
    fireEvent.keyDown(box(), { key: "Tab" });
    expect(box().value).toBe("/stop");
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(onStop).toHaveBeenCalledTimes(1);
    expect(box().value).toBe("");
    expect(screen.getByRole("button", { name: "Stop Standup" }).title).toBe("Stop the turns in flight in this group");
  });

  it("takes no files: no attach button, and a paste stages nothing", () => {
    const { box } = setup({ group: { ...group } });
    expect(screen.queryByRole("button", { name: "Attach files" })).toBeNull();
    fireEvent.paste(box(), { clipboardData: { files: [new File(["1"], "", { type: "image/png" })], types: ["Files"] } });
    expect(useChatStore.getState().agentStaged).toEqual({});
  });

  it("puts the text back when the group send fails", async () => {
    const send = vi.fn(async () => {
      throw new ApiError(409, JSON.stringify({ detail: "the room is closed" }));
    });
    const { box, type } = setup({ group: { ...group, send } });
    type("anyone?");
    await act(async () => {
      fireEvent.keyDown(box(), { key: "Enter" });
    });
    expect(send).toHaveBeenCalledWith("anyone?");
    expect(box().value).toBe("anyone?");
    expect(document.querySelector("[data-group-send-error]")?.textContent).toBe("the room is closed");
  });
});
