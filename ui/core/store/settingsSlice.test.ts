import { afterEach, describe, expect, it, vi } from "vitest";

type StoreModule = typeof import("./index");

async function freshStore(): Promise<StoreModule> {
  vi.resetModules();
  return import("./index");
}

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("settings requests and soul drafts", () => {
  it("opens with a one-shot intent, closes clearing it, and keeps the last tab", async () => {
    const { useChatStore } = await freshStore();
    const s = () => useChatStore.getState();
    s().openSettings({ tab: "model", scopeAgentId: "bo" });
    expect([s().settingsOpen, s().settingsIntent]).toEqual([true, { tab: "model", scopeAgentId: "bo" }]);
    s().closeSettings();
    expect([s().settingsOpen, s().settingsIntent]).toEqual([false, null]);
    s().openSettings();
    expect([s().settingsOpen, s().settingsIntent]).toEqual([true, null]);
  });

  it("keeps a draft with the text it began from beside the name override, and survives a reload", async () => {
    vi.useFakeTimers();
    const first = await freshStore();
    await first.loadChatStore();
    const s = first.useChatStore.getState;
    s().setAgentOverride("ana", { name: "Anabel" });
    s().setSoulDraft("ana", { text: "draft", base: "file" });
    expect(s().agentOverrides.ana).toEqual({ name: "Anabel", soulDraft: "draft", soulDraftBase: "file" });
    first.flushChatStoreNow();

    const second = await freshStore();
    await second.loadChatStore();
    expect(second.useChatStore.getState().agentOverrides.ana).toEqual({ name: "Anabel", soulDraft: "draft", soulDraftBase: "file" });
    second.useChatStore.getState().setSoulDraft("ana", undefined);
    expect(second.useChatStore.getState().agentOverrides.ana).toEqual({ name: "Anabel" });
    second.useChatStore.getState().setAgentOverride("ana", { name: undefined });
    expect(second.useChatStore.getState().agentOverrides).toEqual({});
  });
});
