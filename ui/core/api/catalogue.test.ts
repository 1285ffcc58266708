import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, type ApiOperation } from "./catalogue";
import { resetTokenState } from "./token";
import { fakeBridge, fakeFetch, json, removeBridge, textReply } from "../testing/fakeFetch";

beforeEach(() => {
  resetTokenState();
  fakeBridge(() => "tok");
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const NO_BODY = Symbol("no body");
type Row = [op: ApiOperation, args: unknown[], method: string, url: string, body: unknown, reply?: unknown];

// Every operation: what goes on the wire. Replies only where the operation
// checks their shape.
const A = "/agents/scout";
const CONTRACT: Row[] = [
  // Agents
  ["listAgents", [], "GET", "/agents", NO_BODY, []],
  ["createAgent", ["scout", { name: "Scout", emoji: "🦊", engine: "claude", identity: undefined }], "POST", "/agents", { slug: "scout", name: "Scout", emoji: "🦊", engine: "claude" }],
  ["getAgentConfig", ["scout"], "GET", `${A}/config`, NO_BODY],
  ["updateAgentConfig", ["scout", { hidden: true }], "PATCH", `${A}/config`, { hidden: true }],
  ["putAgentConfig", ["scout", { name: "S" }], "PUT", `${A}/config`, { name: "S" }],
  ["getAgentConfigErrors", ["scout"], "GET", `${A}/config/errors`, NO_BODY],
  ["startAgent", ["scout"], "POST", `${A}/start`, NO_BODY],
  ["stopAgent", ["scout"], "POST", `${A}/stop`, NO_BODY],
  ["disableAgent", ["scout"], "POST", `${A}/disable`, NO_BODY],
  ["enableAgent", ["scout"], "POST", `${A}/enable`, NO_BODY],
  ["deleteAgent", ["scout"], "DELETE", A, { delete_workspace: false, copy_to: null }],
  ["reorderAgents", [["b", "a"]], "PATCH", "/agents/order", { order: ["b", "a"] }],
  ["getRuntimeModels", ["scout"], "GET", `${A}/runtime/models`, NO_BODY],
  ["getSoul", ["scout"], "GET", `${A}/soul`, NO_BODY],
  ["updateSoul", ["scout", "# Soul"], "PUT", `${A}/soul`, { content: "# Soul" }],
  ["getPermissionMode", ["scout"], "GET", `${A}/permission`, NO_BODY],
  ["setPermissionMode", ["scout", "plan"], "PUT", `${A}/permission`, { permission_mode: "plan" }],
  ["permissionDecisions", ["scout", { limit: 50, show: "deny" }], "GET", `${A}/permission-decisions?limit=50&show=deny`, NO_BODY],
  ["getPromptSections", ["scout"], "GET", `${A}/prompt-sections`, NO_BODY],
  ["setPromptSection", ["scout", "tone", { enabled: true, content: "Be kind" }], "PUT", `${A}/prompt-sections/tone`, { enabled: true, content: "Be kind" }],
  ["getAgentLearning", ["scout"], "GET", `${A}/learning`, NO_BODY],
  // Chats, sessions and turns
  ["listSessions", ["scout"], "GET", `${A}/sessions`, NO_BODY, []],
  ["listChats", ["scout"], "GET", `${A}/chats`, NO_BODY, []],
  ["renameChat", ["scout", "c1", "Plans"], "PUT", `${A}/chats/c1/title`, { title: "Plans" }],
  ["archiveChat", ["scout", "c1", true], "PUT", `${A}/chats/c1/archived`, { archived: true }],
  ["deleteChat", ["scout", "c1"], "DELETE", `${A}/chats/c1`, NO_BODY],
  ["listSessionInstances", ["scout", "cron-daily"], "GET", `${A}/sessions/cron-daily/instances`, NO_BODY, []],
  ["markSessionViewed", ["scout", "main"], "PUT", `${A}/sessions/main/viewed`, NO_BODY],
  ["getHistory", ["scout", "conv-1", { afterSeq: 5, latest: true, limit: 100, includeTools: true }], "GET", `${A}/lcm/conversations/conv-1/messages?after_seq=5&latest=true&limit=100&include_tools=true`, NO_BODY, []],
  ["cancelTurn", ["scout", { turnId: "t1", sessionSlug: "desk-0123456789ab" }], "POST", `${A}/cancel-turn`, { turn_id: "t1", session_slug: "desk-0123456789ab" }],
  ["steerTurn", ["scout", { steer_id: "s1", message: "also this", session_slug: "main", mode: "interrupt" }], "POST", `${A}/steer`, { steer_id: "s1", message: "also this", session_slug: "main", mode: "interrupt" }, { outcome: "offered" }],
  ["getLatestTurn", ["scout", "conv-1"], "GET", `${A}/turns/latest?conversation_id=conv-1&session_slug=main&channel=desktop`, NO_BODY, { turn_id: "t", result: { type: "turn_result" } }],
  ["getUsage", ["scout", { sessionSlug: "main", tz: "Europe/Paris" }], "GET", `${A}/usage?session_slug=main&tz=Europe%2FParis`, NO_BODY],
  ["getRanModels", ["scout"], "GET", `${A}/usage/models`, NO_BODY],
  ["getChatPullRequests", ["scout", "main", ["https://g/pr/1"]], "GET", `${A}/sessions/main/pull-requests?live=https%3A%2F%2Fg%2Fpr%2F1`, NO_BODY],
  ["decidePermission", ["scout", "toolu_1", "allow", "session"], "POST", `${A}/permissions/toolu_1`, { decision: "allow", scope: "session" }],
  ["listTurnedAway", ["scout"], "GET", `${A}/turned-away`, NO_BODY],
  ["decideTurnedAway", ["scout", "k1", "allow"], "POST", `${A}/turned-away/decide`, { key: "k1", action: "allow" }],
  // Rooms and groups
  ["listConversations", [], "GET", "/conversations", NO_BODY, []],
  ["terminateConversation", ["room-1"], "POST", "/conversations/room-1/terminate", { reason: "" }],
  ["stopRoomTurns", ["room-1"], "POST", "/conversations/room-1/stop-turns", NO_BODY],
  ["postRoomMessage", ["room-1", "hello all"], "POST", "/conversations/room-1/messages", { text: "hello all" }],
  ["listGroups", [], "GET", "/groups", NO_BODY, []],
  ["createGroup", ["Team", ["a", "b"]], "POST", "/groups", { name: "Team", members: ["a", "b"] }],
  ["updateGroup", ["g1", { name: "Crew" }], "PATCH", "/groups/g1", { name: "Crew" }],
  ["groupNewChat", ["g1"], "POST", "/groups/g1/new-chat", NO_BODY],
  ["deleteGroup", ["g1"], "DELETE", "/groups/g1", NO_BODY],
  // Search and export
  ["search", ["café os.path", { agent: "scout", since: "2026-01-01T00:00:00.000Z", limit: 20, cursor: "eyJvIjoyMH0" }], "GET", "/search?q=caf%C3%A9+os.path&agent=scout&since=2026-01-01T00%3A00%3A00.000Z&limit=20&cursor=eyJvIjoyMH0", NO_BODY, { results: [] }],
  ["searchStatus", [], "GET", "/search/status", NO_BODY, { state: "ready", done: 0, total: 0 }],
  ["searchConversation", ["scout", "conv-1", "heron"], "GET", `${A}/lcm/conversations/conv-1/search?q=heron`, NO_BODY, { matches: [] }],
  ["searchRoom", ["room-1", "heron"], "GET", "/conversations/room-1/search?q=heron", NO_BODY, { matches: [] }],
  ["exportConversation", ["scout", "conv-1", "json", "Europe/Paris"], "GET", `${A}/lcm/conversations/conv-1/export?format=json&tz=Europe%2FParis`, NO_BODY, { filename: "a.json" }],
  ["exportRoom", ["room-1", "markdown"], "GET", "/conversations/room-1/export?format=markdown", NO_BODY, { filename: "a.md" }],
  // Skills and routines
  ["listSkills", ["scout"], "GET", "/skills?agent=scout", NO_BODY],
  ["toggleSkill", ["scout", "core", "pdf", false], "PUT", `${A}/skills`, { bundle: "core", name: "pdf", active: false }],
  ["getSkillBody", ["pdf"], "GET", "/skills/pdf/body", NO_BODY, "text"],
  ["getOwnSkillBody", ["scout", "notes", { n: 2, file: "a.md" }], "GET", `${A}/skills/own/notes/body?n=2&file=a.md`, NO_BODY, "text"],
  ["getOwnSkillHistory", ["scout", "notes"], "GET", `${A}/skills/own/notes/history`, NO_BODY],
  ["lockOwnSkill", ["scout", "notes", true], "POST", `${A}/skills/own/notes/lock`, { locked: true }],
  ["restoreOwnSkill", ["scout", "notes", 3], "POST", `${A}/skills/own/notes/restore`, { n: 3 }],
  ["archiveOwnSkill", ["scout", "notes"], "POST", `${A}/skills/own/notes/archive`, {}],
  ["unarchiveOwnSkill", ["scout", "notes"], "POST", `${A}/skills/own/notes/unarchive`, NO_BODY],
  ["markOwnSkillMine", ["scout", "notes"], "POST", `${A}/skills/own/notes/mark-mine`, NO_BODY],
  ["approveOwnSkill", ["scout", "notes", "p7"], "POST", `${A}/skills/own/notes/approve`, { proposal_id: "p7" }],
  ["declineOwnSkill", ["scout", "notes", "p7"], "POST", `${A}/skills/own/notes/decline`, { proposal_id: "p7" }],
  ["listRoutines", ["scout"], "GET", `${A}/routines`, NO_BODY, []],
  ["getRoutine", ["scout", "daily", "agent"], "GET", `${A}/routines/daily?source=agent`, NO_BODY],
  ["triggerCron", ["scout", "daily"], "POST", `${A}/cron/daily/run`, NO_BODY],
  ["undoRoutineRun", ["scout", "nightly-reflection", "2025-03-03T02:30:00.000Z"], "POST", `${A}/routines/nightly-reflection/undo`, { started_at: "2025-03-03T02:30:00.000Z" }],
  // Secrets and integrations
  ["listSecrets", [], "GET", "/secrets", NO_BODY],
  ["setSecret", ["ANTHROPIC_API_KEY", "sk-1", "anthropic"], "PUT", "/secrets/ANTHROPIC_API_KEY", { value: "sk-1", provider: "anthropic" }],
  ["deleteSecret", ["ANTHROPIC_API_KEY"], "DELETE", "/secrets/ANTHROPIC_API_KEY", NO_BODY],
  ["listAgentSecrets", ["scout"], "GET", `${A}/secrets`, NO_BODY],
  ["setAgentSecret", ["scout", "TOKEN", "v"], "PUT", `${A}/secrets/TOKEN`, { value: "v" }],
  ["deleteAgentSecret", ["scout", "TOKEN"], "DELETE", `${A}/secrets/TOKEN`, NO_BODY],
  ["getOperatorBot", [], "GET", "/operator-bot", NO_BODY],
  ["setOperatorBot", [[12, 34]], "PUT", "/operator-bot", { user_ids: [12, 34] }],
  ["testOperatorBot", [], "POST", "/operator-bot/test", NO_BODY],
  ["getWebSearch", ["scout"], "GET", `${A}/web-search`, NO_BODY],
  ["setWebSearch", ["scout", { enabled: true }], "PUT", `${A}/web-search`, { enabled: true }],
  ["getTelegramStatus", ["scout"], "GET", `${A}/telegram`, NO_BODY],
  ["getWhatsApp", ["scout"], "GET", `${A}/whatsapp`, NO_BODY],
  ["setWhatsApp", ["scout", { enabled: false }], "PUT", `${A}/whatsapp`, { enabled: false }],
  ["getRecentUnpaired", ["scout"], "GET", `${A}/whatsapp/recent-unpaired`, NO_BODY],
  ["getRecentBlockedGroups", ["scout"], "GET", `${A}/whatsapp/recent-blocked-groups`, NO_BODY],
  ["getWhatsAppSidecar", ["scout"], "GET", `${A}/whatsapp/sidecar`, NO_BODY],
  ["relinkWhatsAppSidecar", ["scout"], "POST", `${A}/whatsapp/sidecar/relink`, NO_BODY],
  ["provisionBrowser", ["scout", true], "POST", `${A}/browser/provision`, { force: true }],
  ["getBrowserProvisionStatus", ["scout"], "GET", `${A}/browser/provision-status`, NO_BODY],
  ["startBrowserCapture", ["scout", "https://mail.example"], "POST", `${A}/browser/capture`, { origin: "https://mail.example" }],
  ["saveBrowserCapture", ["scout"], "POST", `${A}/browser/capture/save`, NO_BODY],
  ["cancelBrowserCapture", ["scout"], "POST", `${A}/browser/capture/cancel`, NO_BODY],
  ["getBrowserCaptureStatus", ["scout"], "GET", `${A}/browser/capture-status`, NO_BODY],
  ["listBrowserSessions", ["scout"], "GET", `${A}/browser/sessions`, NO_BODY],
  ["revokeBrowserSession", ["scout", "https://mail.example"], "POST", `${A}/browser/sessions/revoke`, { origin: "https://mail.example" }],
  ["getGoogleStatus", ["scout"], "GET", `${A}/google`, NO_BODY],
  ["connectGoogle", ["scout"], "POST", `${A}/google/connect`, NO_BODY],
  ["finishGoogle", ["scout", "http://localhost/cb?code=1"], "POST", `${A}/google/finish`, { redirect_url: "http://localhost/cb?code=1" }],
  ["disconnectGoogle", ["scout"], "DELETE", `${A}/google`, NO_BODY],
  ["getTeamsStatus", ["scout"], "GET", `${A}/teams`, NO_BODY],
  ["connectTeams", ["scout", "ten", "cli"], "POST", `${A}/teams/connect`, { tenant_id: "ten", client_id: "cli" }],
  ["disconnectTeams", ["scout"], "DELETE", `${A}/teams`, NO_BODY],
  ["remoteContacts", ["scout"], "GET", `${A}/remote-contacts`, NO_BODY],
  ["registerRemoteCard", ["scout"], "POST", `${A}/remote-contacts/card`, NO_BODY],
  ["saveRemoteContext", ["scout", "I sell bikes"], "POST", `${A}/remote-contacts/context`, { context: "I sell bikes" }],
  ["requestRemoteContact", ["scout", "ana"], "POST", `${A}/remote-contacts/ana/request`, NO_BODY],
  ["acceptRemoteContact", ["scout", "ana"], "POST", `${A}/remote-contacts/ana/accept`, NO_BODY],
  ["removeRemoteContact", ["scout", "ana"], "DELETE", `${A}/remote-contacts/ana`, NO_BODY],
  ["askRemoteContact", ["scout", "ana", "Price?", "q1"], "POST", `${A}/remote-contacts/ana/ask`, { question: "Price?", id: "q1" }],
  // Providers, accounts and diagnostics
  ["getAuthState", [], "GET", "/system/auth", NO_BODY],
  ["verifyAuth", [], "POST", "/system/auth/verify", NO_BODY],
  ["getDiagnostics", [], "GET", "/diagnostics", NO_BODY],
  ["getNotEnforced", [], "GET", "/system/not-enforced", NO_BODY],
  ["claudeLogout", [], "POST", "/claude/logout", NO_BODY],
  ["getClaudeInstallInfo", [], "GET", "/claude/install-info", NO_BODY],
  ["claudeInstall", [], "POST", "/claude/install", NO_BODY],
  ["getClaudeUpdateCheck", [], "GET", "/claude/update-check", NO_BODY],
  ["claudeUpdate", [], "POST", "/claude/update", NO_BODY],
  ["getCloudClaudeAccount", [], "GET", "/claude/cloud", NO_BODY],
  ["startCloudClaudeLogin", [], "POST", "/claude/cloud/login", NO_BODY],
  ["submitCloudClaudeCode", ["att1", "123456"], "POST", "/claude/cloud/login/att1/code", { code: "123456" }],
  ["cancelCloudClaudeLogin", ["att1"], "DELETE", "/claude/cloud/login/att1", NO_BODY],
  ["selectCloudBilling", ["api_key", "att1"], "POST", "/claude/cloud/select", { mode: "api_key", attempt_id: "att1" }],
  ["logoutCloudClaude", [], "POST", "/claude/cloud/logout", NO_BODY],
  ["reloadCloudAuth", [], "POST", "/claude/cloud/reload", NO_BODY],
  ["getGeminiAccount", [], "GET", "/system/gemini", NO_BODY],
  ["startGeminiLogin", [], "POST", "/system/gemini/login", NO_BODY],
  ["cancelGeminiLogin", ["g1"], "DELETE", "/system/gemini/login/g1", NO_BODY],
  ["logoutGemini", [], "POST", "/system/gemini/logout", NO_BODY],
  ["getCodexAccount", [], "GET", "/system/codex", NO_BODY],
  ["installCodex", [], "POST", "/system/codex/install", NO_BODY],
  ["startCodexLogin", [], "POST", "/system/codex/login", NO_BODY],
  ["cancelCodexLogin", ["c1"], "DELETE", "/system/codex/login/c1", NO_BODY],
  ["adoptCodexLogin", ["c1"], "POST", "/system/codex/login/c1/adopt", NO_BODY],
  ["logoutCodex", [], "POST", "/system/codex/logout", NO_BODY],
  ["getOpenRouter", [], "GET", "/openrouter", NO_BODY],
  ["getOpenRouterModels", [], "GET", "/openrouter/models?refresh=false", NO_BODY],
  ["saveOpenRouterKey", ["sk-or"], "POST", "/openrouter/key", { value: "sk-or" }],
  ["selectOpenRouter", [{ model: "m1", fast_model: "m2" }], "POST", "/openrouter/select", { model: "m1", summary_model: null, fast_model: "m2", subagent_model: null }],
  ["restoreOpenRouter", [], "POST", "/openrouter/restore", NO_BODY],
  ["reloadOpenRouter", [], "POST", "/openrouter/reload", NO_BODY],
  // Application update
  ["getTamselUpdate", [], "GET", "/system/update", NO_BODY],
  ["checkTamselUpdate", [], "POST", "/system/update/check", NO_BODY],
  ["retryTamselUpdate", ["0.5.0"], "POST", "/system/update/retry", { version: "0.5.0" }],
  ["setTamselUpdateCheck", [false], "PUT", "/system/update/settings", { check: false }],
  ["prepareTamselUpdate", ["0.5.0", true], "POST", "/system/update/prepare", { version: "0.5.0", anyway: true }],
  ["installTamselUpdate", ["0.5.0"], "POST", "/system/update/install", { version: "0.5.0" }],
  ["cancelTamselUpdateJob", [], "DELETE", "/system/update/job", NO_BODY],
  // Local model server
  ["getLocalModel", [], "GET", "/local-model", NO_BODY],
  ["saveLocalModel", [{ base_url: "http://127.0.0.1:8080/v1", model: "qwen", api_key: null }], "PUT", "/local-model", { base_url: "http://127.0.0.1:8080/v1", model: "qwen", api_key: null }],
  ["getLocalModelModels", ["http://127.0.0.1:11434/v1"], "GET", "/local-model/models?base_url=http%3A%2F%2F127.0.0.1%3A11434%2Fv1", NO_BODY],
  ["testLocalModel", ["qwen"], "POST", "/local-model/test", { model: "qwen" }],
  ["detectLocalServers", [], "GET", "/local-model/detect", NO_BODY],
  ["listLocalModelsWithKey", ["http://127.0.0.1:1234/v1", "k"], "POST", "/local-model/models", { base_url: "http://127.0.0.1:1234/v1", api_key: "k" }],
  ["useLocalServer", [{ base_url: "http://127.0.0.1:11434/v1", model: "qwen" }], "POST", "/local-model/use", { base_url: "http://127.0.0.1:11434/v1", model: "qwen" }],
  ["useLocalModelForAll", [], "POST", "/local-model/select", NO_BODY],
  ["stopLocalModelForAll", [], "POST", "/local-model/release", NO_BODY],
];

// Operations with a request of their own shape, checked below.
const CHECKED_ELSEWHERE: ApiOperation[] = ["claudeLogin", "uploadToInbox"];

const NO_STORE = new Set<ApiOperation>(["getCloudClaudeAccount", "getOpenRouter", "remoteContacts", "getTamselUpdate"]);

describe("the catalogue on the wire", () => {
  it("covers every operation", () => {
    const covered = new Set([...CONTRACT.map((r) => r[0]), ...CHECKED_ELSEWHERE]);
    expect(Object.keys(api).filter((op) => !covered.has(op as ApiOperation))).toEqual([]);
  });

  it.each(CONTRACT)("%s", async (op, args, method, url, body, reply = {}) => {
    const { requests } = fakeFetch(() => (reply === "text" ? textReply("body") : json(reply)));
    const call = api[op] as (...a: unknown[]) => Promise<unknown>;
    await call(...args);
    expect(requests).toHaveLength(1);
    const req = requests[0];
    expect(req.method).toBe(method);
    expect(req.url).toBe(`http://127.0.0.1:9410${url}`);
    expect(req.headers.get("Authorization")).toBe("Bearer tok");
    if (body === NO_BODY) {
      expect(req.rawBody).toBeUndefined();
      expect(req.headers.has("Content-Type")).toBe(false);
    } else {
      expect(req.body).toEqual(body);
      expect(req.headers.get("Content-Type")).toBe("application/json");
    }
    expect(req.cache === "no-store").toBe(NO_STORE.has(op));
  });
});

describe("operations with their own rules", () => {
  it("percent-encodes every path parameter", async () => {
    const { requests } = fakeFetch(() => json({}));
    await api.renameChat("a/b", "c?d", "t");
    await api.setSecret("A B", "v");
    expect(requests.map((r) => r.url)).toEqual([
      "http://127.0.0.1:9410/agents/a%2Fb/chats/c%3Fd/title",
      "http://127.0.0.1:9410/secrets/A%20B",
    ]);
    expect(requests[1].body).toEqual({ value: "v" });
  });

  it("refuses a missing path parameter without sending anything", async () => {
    const { requests } = fakeFetch(() => json({}));
    await expect(api.getAgentConfig("")).rejects.toThrow(/missing/);
    expect(requests).toHaveLength(0);
  });

  it("cancelTurn with nothing known sends no body and no content type", async () => {
    const { requests } = fakeFetch(() => json({}));
    await api.cancelTurn("scout");
    await api.cancelTurn("scout", { turnId: "t9" });
    expect(requests[0].rawBody).toBeUndefined();
    expect(requests[0].headers.has("Content-Type")).toBe(false);
    expect(requests[1].body).toEqual({ turn_id: "t9" });
  });

  it("getChatPullRequests asks about the first 20 URLs only", async () => {
    const { requests } = fakeFetch(() => json({}));
    const urls = Array.from({ length: 25 }, (_, i) => `https://g/pr/${i}`);
    await api.getChatPullRequests("scout", "main", urls);
    const live = new URL(requests[0].url).searchParams.getAll("live");
    expect(live).toEqual(urls.slice(0, 20));
  });

  it("putAgentConfig wraps the document only when extras are given", async () => {
    const { requests } = fakeFetch(() => json({ reloaded: true }));
    await api.putAgentConfig("scout", { name: "S" }, "Rename", undefined, []);
    await api.putAgentConfig("scout", { name: "S" }, undefined, undefined, ["tools.browser"]);
    await api.putAgentConfig("scout", { name: "S" }, undefined, undefined, []);
    expect(requests.map((r) => r.body)).toEqual([
      { config: { name: "S" }, description: "Rename" },
      { config: { name: "S" }, remove: ["tools.browser"] },
      { name: "S" },
    ]);
  });

  it("steerTurn sends mode only for an interrupt", async () => {
    const { requests } = fakeFetch(() => json({ outcome: "no_turn" }));
    await expect(api.steerTurn("scout", { steer_id: "s", message: "m", mode: "queue" as never })).resolves.toEqual({ outcome: "no_turn" });
    expect(requests[0].body).toEqual({ steer_id: "s", message: "m" });
  });

  it.each([
    [204, null],
    [404, null],
  ])("getLatestTurn answers null for %i", async (status, want) => {
    fakeFetch(() => new Response(status === 204 ? null : "{}", { status }));
    await expect(api.getLatestTurn("scout", "c")).resolves.toBe(want);
  });

  it("getLatestTurn fails with ApiError for other errors and passes a result through", async () => {
    fakeFetch(() => json({ detail: "boom" }, 500));
    await expect(api.getLatestTurn("scout", "c")).rejects.toMatchObject({ status: 500, detail: "boom" });
    const result = { type: "turn_result", turn_id: "t1", response: "hi" };
    const { requests } = fakeFetch(() => json({ turn_id: "t1", result }));
    await expect(api.getLatestTurn("scout", null, "desk-0123456789ab", "t1", "")).resolves.toEqual({ turn_id: "t1", result });
    expect(requests[0].url).toBe("http://127.0.0.1:9410/agents/scout/turns/latest?turn_id=t1&session_slug=desk-0123456789ab");
  });

  it("listSkills normalises missing lists and the learning mode", async () => {
    for (const [mode, want] of [["manual", "ask"], ["auto", "auto"], ["off", "off"], [undefined, "ask"]]) {
      fakeFetch(() => json({ bundles: [{ name: "core" }], learning_mode: mode }));
      await expect(api.listSkills("scout")).resolves.toMatchObject({
        bundles: [{ name: "core" }],
        workspace: [],
        archived: [],
        learning_mode: want,
      });
    }
  });

  it("maps the not-found answers of usage and ran models", async () => {
    fakeFetch(() => json({ detail: "nope" }, 404));
    await expect(api.getUsage("scout")).resolves.toBeNull();
    await expect(api.getRanModels("scout")).resolves.toEqual([]);
    fakeFetch(() => json({ models: [{ model: "opus" }, { model: 3 }, "x", { model: "sonnet" }] }));
    await expect(api.getRanModels("scout")).resolves.toEqual(["opus", "sonnet"]);
    fakeFetch(() => json({}, 500));
    await expect(api.getUsage("scout")).rejects.toMatchObject({ status: 500 });
  });

  it("getPermissionMode reads an empty mode as default", async () => {
    fakeFetch(() => json({ permission_mode: "" }));
    await expect(api.getPermissionMode("scout")).resolves.toEqual({ permission_mode: "default" });
  });

  it("listTurnedAway returns the entries", async () => {
    fakeFetch(() => json({ entries: [{ key: "k" }] }));
    await expect(api.listTurnedAway("scout")).resolves.toEqual([{ key: "k" }]);
  });

  it("listAgents skips entries without a slug and refuses a reply that is not a list", async () => {
    fakeFetch(() => json([{ slug: "a", status: "running" }, { status: "running" }, null, { slug: "" }]));
    await expect(api.listAgents()).resolves.toEqual([{ slug: "a", status: "running" }]);
    fakeFetch(() => textReply("<html>proxy</html>", 200, "text/html"));
    await expect(api.listAgents()).rejects.toMatchObject({ status: 200 });
  });

  it("uploadToInbox sends a form with the file and the session, without a JSON content type", async () => {
    const { requests } = fakeFetch(() => json({ filename: "20240101-notes.txt" }));
    const file = new File(["hello"], "notes.txt", { type: "text/plain" });
    await expect(api.uploadToInbox("scout", file, "desk-0123456789ab")).resolves.toEqual({ filename: "20240101-notes.txt" });
    const req = requests[0];
    expect(req.method).toBe("POST");
    expect(req.url).toBe("http://127.0.0.1:9410/agents/scout/inbox");
    expect(req.headers.has("Content-Type")).toBe(false);
    const form = req.body as FormData;
    expect((form.get("file") as File).name).toBe("notes.txt");
    expect(form.get("session")).toBe("desk-0123456789ab");
    fakeFetch(() => json({}));
    await expect(api.uploadToInbox("scout", file)).rejects.toMatchObject({ detail: "The upload was not stored. Try again." });
  });

  it("remoteContacts passes the abort signal", async () => {
    const { requests } = fakeFetch(() => json({}));
    const controller = new AbortController();
    await api.remoteContacts("scout", controller.signal);
    expect(requests[0].signal).toBe(controller.signal);
  });

  it.each([
    ["claudeLogout", { ok: false, error: "Network error — is quord running?" }],
    ["claudeInstall", { ok: false, installed: false, error: "Network error — is quord running?" }],
    ["getClaudeUpdateCheck", { installed: null, latest: null, updateAvailable: false, error: "Network error — is quord running?" }],
    ["claudeUpdate", { ok: false, updated: false, from: null, to: null, error: "Network error — is quord running?" }],
  ] as const)("%s never fails", async (op, fallback) => {
    fakeFetch(() => {
      throw new TypeError("Failed to fetch");
    });
    await expect(api[op]()).resolves.toEqual(fallback);
  });

  it("the update state reads are lenient", async () => {
    fakeFetch(() => json({ detail: "x" }, 500));
    await expect(api.getTamselUpdate()).resolves.toBeNull();
    fakeFetch(() => json(["not", "a", "state"]));
    await expect(api.checkTamselUpdate()).resolves.toBeNull();
    fakeFetch(() => json({ state: "up_to_date" }));
    await expect(api.setTamselUpdateCheck(true)).resolves.toEqual({ state: "up_to_date" });
  });
});
