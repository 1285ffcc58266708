import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BATCH_INTERVAL_MS, FRAME_WAIT_MS } from "./batchers";
import {
  agentNotifyWithChats,
  forgetEarlySteerState,
  isChatEmpty,
  parseClaudeModel,
  peekStreamPreview,
  useChatStore,
  type AgentRecord,
  type Message,
} from "./index";

const S = () => useChatStore.getState();
const DESK = "a::desk-0123456789ab";

function msg(id: string, role: Message["role"] = "user", extra: Partial<Message> = {}): Message {
  return { id, role, content: id, timestamp: new Date(0), ...extra };
}

function agent(id: string): AgentRecord {
  return {
    id,
    slug: id,
    name: id,
    emoji: "",
    configLoaded: true,
    status: "running",
    directory: `/w/${id}`,
    hidden: false,
    mainHumanOnTelegram: false,
  };
}

beforeEach(() => {
  useChatStore.setState(useChatStore.getInitialState(), true);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("roster", () => {
  it("appends new ids to the order and keeps a listed active agent", () => {
    S().setAgentOrder(["b"]);
    S().setFetchedAgents([agent("a"), agent("b"), agent("c")]);
    expect(S().agentOrder).toEqual(["b", "a", "c"]);
    expect(S().activeAgentId).toBe("a");
    S().setActiveAgent("c");
    S().setFetchedAgents([agent("b"), agent("c")]);
    expect(S().activeAgentId).toBe("c");
    S().setFetchedAgents([agent("b")]);
    expect(S().activeAgentId).toBe("b");
    S().setFetchedAgents([]);
    expect(S().activeAgentId).toBe("");
  });

  it("leaves the state untouched for changes that change nothing", () => {
    S().setFetchedAgents([agent("a")]);
    const before = S();
    S().setAgentHidden("a", false);
    S().setAgentHidden("zz", true);
    S().removePermissionRequest("a", "nope");
    S().setSessionGroupFolded("rooms", false);
    S().setSessionGroupFolded("rooms", false);
    const afterFold = S();
    S().setSessionGroupFolded("rooms", false);
    expect(S()).toBe(afterFold);
    expect(S().fetchedAgents).toBe(before.fetchedAgents);
    S().setAgentHidden("a", true);
    expect(S().fetchedAgents[0].hidden).toBe(true);
  });

  it("records seen completions so that old ones are not news", () => {
    S().syncAgentNotify([{ slug: "a", hasPendingPermission: false, completionSeq: 7, busy: false }]);
    expect(S().agentSeenCompletion.a).toBe(7);
    S().syncAgentNotify([{ slug: "a", hasPendingPermission: false, completionSeq: 9, busy: false }]);
    expect(S().agentSeenCompletion.a).toBe(7);
    const notify = S().agentNotify;
    S().syncAgentNotify([{ slug: "a", hasPendingPermission: false, completionSeq: 9, busy: false }]);
    expect(S().agentNotify).toBe(notify);
    S().setActiveAgent("a");
    expect(S().agentSeenCompletion.a).toBe(9);
  });

  it("clears the shown transcript only when switching to another agent", () => {
    S().setActiveAgent("a");
    S().setActiveSessionSlug("telegram-1");
    S().setActiveAgent("a");
    expect(S().activeSessionSlug).toBe("telegram-1");
    S().setActiveAgent("b");
    expect(S().activeSessionSlug).toBeNull();
    expect(S().agentSeenCompletion.b).toBe(0);
  });

  it("merges overrides and drops emptied entries", () => {
    S().setAgentOverride("a", { name: "Ana", emoji: "🌱" });
    S().setAgentOverride("a", { emoji: undefined });
    expect(S().agentOverrides.a).toEqual({ name: "Ana" });
    S().setAgentOverride("a", { name: undefined });
    expect(S().agentOverrides).toEqual({});
  });

  it("forgets model and effort when the runtime changes", () => {
    S().setAgentEngine("a", "claude");
    S().setAgentModel("a", "claude-opus-4-5");
    S().setAgentEffort("a", "high");
    S().setAgentEngine("a", "claude");
    expect(S().agentModel.a).toBe("claude-opus-4-5");
    S().setAgentEngine("a", "codex");
    expect(S().agentModel.a).toBeUndefined();
    expect(S().agentEffort.a).toBeUndefined();
  });

  it("keeps the last 12 Claude models that ran, newest first", () => {
    S().noteRanModel("a", "gpt-5");
    expect(S().agentRanModels.a).toBeUndefined();
    for (let i = 0; i < 14; i++) S().noteRanModel("a", `claude-sonnet-4-${i}`);
    S().noteRanModel("a", "claude-sonnet-4-5");
    const list = S().agentRanModels.a;
    expect(list).toHaveLength(12);
    expect(list[0]).toBe("claude-sonnet-4-5");
    expect(list.filter((m) => m === "claude-sonnet-4-5")).toHaveLength(1);
    const before = S().agentRanModels;
    S().noteRanModel("a", "claude-sonnet-4-5");
    expect(S().agentRanModels).toBe(before);

    S().seedRanModels("b", ["claude-opus-4-1", "nope", "claude-opus-4-1", "claude-3-5-haiku-20241022"]);
    expect(S().agentRanModels.b).toEqual(["claude-opus-4-1", "claude-3-5-haiku-20241022"]);
  });
});

describe("parseClaudeModel", () => {
  it.each([
    ["claude-opus-4-5", { family: "opus", version: "4.5", longContext: false }],
    ["  Claude-Sonnet-4-20250514 ", { family: "sonnet", version: "4", longContext: false, date: "20250514" }],
    ["claude-sonnet-4-5[1m]", { family: "sonnet", version: "4.5", longContext: true }],
    ["claude-3-5-haiku-20241022", { family: "haiku", version: "3.5", longContext: false, date: "20241022" }],
    ["claude-3-opus", { family: "opus", version: "3", longContext: false }],
    ["claude-mythos-1", { family: "mythos", version: "1", longContext: false }],
  ])("%j", (name, out) => {
    expect(parseClaudeModel(name)).toEqual(out);
  });

  it.each(["gpt-5", "claude-opus", "claude-poem-4", "claude-opus-123", "claude-3-opus-2024", "", 5])("%j is not a Claude model", (n) => {
    expect(parseClaudeModel(n)).toBeNull();
  });
});

describe("chats", () => {
  it("appends a message once per id", () => {
    S().addMessageToAgent("a", msg("m1"));
    S().addMessageToAgent("a", msg("m1", "user", { content: "other" }));
    expect(S().agentMessages.a.map((m) => m.content)).toEqual(["m1"]);
  });

  it("opens a new chat only when the active one holds a conversation", () => {
    const first = S().newChat("a");
    expect(first).toBe("a");
    expect(S().activeChatByAgent).toEqual({});

    S().addMessageToAgent("a", msg("s1", "system"));
    expect(S().newChat("a")).toBe("a");

    S().setThinking("a", true);
    const desk = S().newChat("a");
    expect(desk).toMatch(/^a::desk-[0-9a-f]{12}$/);
    expect(S().activeChatByAgent.a).toBe(desk);
    expect(S().newChat("a")).toBe(desk);
  });

  it("switches only to chats of the agent", () => {
    S().setActiveChat("a", "b::desk-0123456789ab");
    S().setActiveChat("a", "a::room-x");
    expect(S().activeChatByAgent).toEqual({});
    S().setActiveChat("a", DESK);
    expect(S().activeChatByAgent.a).toBe(DESK);
  });

  it("refuses to forget a main chat and forgets a desk chat entirely", () => {
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    S().addMessageToAgent("a", msg("m"));
    const before = S();
    expect(S().forgetChat("a")).toBe(false);
    expect(S()).toBe(before);

    S().setActiveChat("a", DESK);
    S().addMessageToAgent(DESK, msg("d", "user", { attachments: [{ filename: "x.png", filepath: "x.png", type: "image/png", previewUrl: "blob:1" }] }));
    S().setDraft(DESK, "draft");
    S().setThinking(DESK, true);
    S().addPermissionRequest(DESK, { event_type: "PermissionRequest", tool_use_id: "t", tool_name: "Bash", input_summary: "", tool_input: {} });
    expect(S().forgetChat(DESK)).toBe(true);
    for (const field of ["agentMessages", "agentDrafts", "agentThinking", "agentPendingPermissions"] as const) {
      expect(S()[field]).not.toHaveProperty(DESK);
    }
    expect(revoke).toHaveBeenCalledWith("blob:1");
    expect(S().activeChatByAgent.a).toMatch(/^a::desk-[0-9a-f]{12}$/);
    expect(S().activeChatByAgent.a).not.toBe(DESK);
    expect(S().agentMessages.a).toHaveLength(1);
    revoke.mockRestore();
  });

  it("evicts every chat and per-agent entry of one agent only", () => {
    S().addMessageToAgent("a", msg("1"));
    S().addMessageToAgent(DESK, msg("2"));
    S().addMessageToAgent("ab", msg("3"));
    S().setActiveChat("a", DESK);
    S().setAgentEngine("a", "codex");
    S().setAgentOverride("a", { name: "A" });
    S().syncAgentNotify([
      { slug: "a", hasPendingPermission: false, completionSeq: 1, busy: false },
      { slug: "ab", hasPendingPermission: false, completionSeq: 1, busy: false },
    ]);
    S().evictAgent("a");
    expect(Object.keys(S().agentMessages)).toEqual(["ab"]);
    expect(S().activeChatByAgent).toEqual({});
    expect(S().agentEngine).toEqual({});
    expect(S().agentOverrides).toEqual({});
    expect(Object.keys(S().agentNotify)).toEqual(["ab"]);
    expect(Object.keys(S().agentSeenCompletion)).toEqual(["ab"]);
  });

  it("stages files with preview URLs for images, removes and releases them", () => {
    const create = vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:img");
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    const img = new File(["x"], "a.png", { type: "image/png" });
    const doc = new File(["y"], "b.txt", { type: "text/plain" });
    S().stageFiles("a", [img, null, doc, undefined]);
    const staged = S().agentStaged.a;
    expect(staged.map((f) => f.file.name)).toEqual(["a.png", "b.txt"]);
    expect(staged[0].url).toBe("blob:img");
    expect(staged[1].url).toBeUndefined();
    expect(staged[0].id).toMatch(/^staged-\d+$/);
    expect(staged[1].id).not.toBe(staged[0].id);

    const before = S();
    S().stageFiles("a", [null]);
    S().releaseStagedFiles("a", ["staged-none"]);
    expect(S()).toBe(before);

    S().releaseStagedFiles("a", [staged[0].id]);
    expect(revoke).not.toHaveBeenCalled();
    S().removeStagedFile("a", staged[1].id);
    expect(S().agentStaged.a).toEqual([]);
    // A removed image gives its preview back; one handed over for sending keeps it.
    S().stageFiles("a", [img]);
    S().removeStagedFile("a", S().agentStaged.a[0].id);
    expect(S().agentStaged.a).toEqual([]);
    expect(revoke.mock.calls).toEqual([["blob:img"]]);
    create.mockRestore();
    revoke.mockRestore();
  });

  it("folds desk chats into the agent's notification flags", () => {
    const notify = { a: { hasPendingPermission: false, completionSeq: 3, busy: false } };
    const req = { t: { event_type: "PermissionRequest", tool_use_id: "t", tool_name: "x", input_summary: "", tool_input: {} } };
    expect(agentNotifyWithChats(notify, { a: req }, { a: true })).toBe(notify);
    const out = agentNotifyWithChats(notify, { [DESK]: req }, { "b::desk-0123456789ab": true });
    expect(out.a).toEqual({ hasPendingPermission: true, completionSeq: 3, busy: false });
    expect(out.b).toEqual({ hasPendingPermission: false, completionSeq: 0, busy: true });
    expect(agentNotifyWithChats(notify, { [DESK]: {} }, { [DESK]: false })).toBe(notify);
  });
});

describe("streamed text", () => {
  it("writes many updates in one store change per batch (50 ms, then the next frame)", () => {
    vi.useFakeTimers();
    S().addMessageToAgent("a", msg("r", "assistant", { content: "", streaming: true }));
    let changes = 0;
    const unsubscribe = useChatStore.subscribe(() => changes++);
    for (let i = 1; i <= 30; i++) S().updateStreamPreviewInAgent("a", "r", "x".repeat(i));
    S().updateMessageInAgent("a", "r", "final?");
    expect(peekStreamPreview("r")).toBe("x".repeat(30));
    expect(S().agentMessages.a[0].streamPreview).toBeUndefined();
    vi.advanceTimersByTime(BATCH_INTERVAL_MS + FRAME_WAIT_MS);
    expect(changes).toBe(2);
    expect(S().agentMessages.a[0].streamPreview).toBe("x".repeat(30));
    expect(S().agentMessages.a[0].content).toBe("final?");
    expect(peekStreamPreview("r")).toBeUndefined();
    unsubscribe();
  });

  it("skips values for messages that are gone", () => {
    vi.useFakeTimers();
    S().updateStreamPreviewInAgent("a", "ghost", "boo");
    const before = S();
    vi.advanceTimersByTime(BATCH_INTERVAL_MS + FRAME_WAIT_MS);
    expect(S()).toBe(before);
  });

  it("finalize flushes pending text first, keeps answer and re-places tool calls", () => {
    vi.useFakeTimers();
    S().addMessageToAgent(
      "a",
      msg("r", "assistant", {
        content: "",
        streaming: true,
        toolCalls: [
          { name: "Read", toolUseId: "t1", status: "done", textAt: 1 },
          { name: "Bash", toolUseId: "t2", status: "done", textAt: 4 },
          { name: "Sub", toolUseId: "t3", status: "done", textAt: 2, parentToolUseId: "t1" },
        ],
      }),
    );
    S().updateMessageInAgent("a", "r", "😀 hello");
    S().finalizeMessageInAgent("a", "r", "hello", { t1: 2 });
    const m = S().agentMessages.a[0];
    expect(m.streaming).toBe(false);
    expect(m.content).toBe("😀 hello");
    expect(m.streamingContent).toBe("😀 hello");
    expect(m.answer).toBe("hello");
    expect(m.toolCalls?.map((c) => c.textAt)).toEqual([3, undefined, 2]);
  });

  it("keeps the live output as content when a reply ends without text", () => {
    S().addMessageToAgent("a", msg("r", "assistant", { content: "", streaming: true, streamPreview: "partial [[load: x]]answer" }));
    S().finalizeMessageInAgent("a", "r", "");
    const m = S().agentMessages.a[0];
    expect(m.content).toBe("partial answer");
    expect(m.answer).toBeUndefined();
  });

  it("lets go of the live output once the finished reply holds its text", () => {
    vi.useFakeTimers();
    S().addMessageToAgent("a", msg("r", "assistant", { content: "", streaming: true }));
    S().updateStreamPreviewInAgent("a", "r", "the whole reply");
    S().updateMessageInAgent("a", "r", "the whole reply");
    S().finalizeMessageInAgent("a", "r", "");
    const [done] = S().agentMessages.a;
    expect(done.content).toBe("the whole reply");
    expect(done.streamPreview).toBeUndefined();
  });
});

describe("steering messages", () => {
  it("applies a confirmation that arrived before the message and freezes the reply", () => {
    S().addMessageToAgent("a", msg("r", "assistant", { content: "", streaming: true, streamPreview: "so far", turnId: "t" }));
    S().setSteerState("a", "s1", "taken");
    S().addMidTurnUserMessage("a", msg("user_steer_s1", "user", { steer: { id: "s1", mode: "steer", state: "waiting" } }));
    const [reply, steer] = S().agentMessages.a;
    expect(reply).toMatchObject({ streaming: false, frozenSegment: true, content: "so far", streamingContent: "so far" });
    expect(steer.steer?.state).toBe("taken");

    S().setSteerState("a", "s1", "left");
    expect(S().agentMessages.a[1].steer?.state).toBe("left");
  });

  it("forgets an early state when the steer falls back to a plain send", () => {
    S().setSteerState("a", "s2", "taken");
    forgetEarlySteerState("a", "s2");
    S().addMidTurnUserMessage("a", msg("u", "user", { steer: { id: "s2", mode: "steer", state: "waiting" } }));
    expect(S().agentMessages.a[0].steer?.state).toBe("waiting");
  });

  it("remembers at most 50 early states, dropping the oldest", () => {
    for (let i = 0; i < 51; i++) S().setSteerState("b", `e${i}`, "taken");
    S().addMidTurnUserMessage("b", msg("u0", "user", { steer: { id: "e0", mode: "steer", state: "waiting" } }));
    S().addMidTurnUserMessage("b", msg("u50", "user", { steer: { id: "e50", mode: "steer", state: "waiting" } }));
    expect(S().agentMessages.b.map((m) => m.steer?.state)).toEqual(["waiting", "taken"]);
  });
});

describe("isChatEmpty", () => {
  it.each([
    [{}, {}, true],
    [{ a: [msg("s", "system")] }, {}, true],
    [{ a: [msg("u")] }, {}, false],
    [{}, { a: true }, false],
  ])("messages %j thinking %j → %j", (agentMessages, agentThinking, out) => {
    expect(isChatEmpty({ agentMessages, agentThinking }, "a")).toBe(out);
  });
});
