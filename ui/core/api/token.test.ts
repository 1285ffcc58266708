import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "./catalogue";
import { authHeaders, getToken, redactToken, resetTokenState, withWsToken } from "./token";
import { fakeBridge, fakeFetch, json, removeBridge } from "../testing/fakeFetch";

beforeEach(() => resetTokenState());
afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("token mode", () => {
  it("shares one shell request between concurrent callers and keeps the token", async () => {
    const invoke = fakeBridge(() => "tok-1");
    const [a, b] = await Promise.all([authHeaders(), authHeaders({ "X-Other": "1" })]);
    expect(a.get("Authorization")).toBe("Bearer tok-1");
    expect(b.get("Authorization")).toBe("Bearer tok-1");
    expect(b.get("X-Other")).toBe("1");
    await withWsToken("ws://127.0.0.1:9410/x");
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["an empty text", ""],
    ["a number", 42],
    ["null", null],
  ])("treats %s as no token and asks again next time", async (_label, reply) => {
    const invoke = fakeBridge(() => reply);
    const [a, b] = await Promise.all([authHeaders(), authHeaders()]);
    expect(a.has("Authorization")).toBe(false);
    expect(b.has("Authorization")).toBe(false);
    expect(invoke).toHaveBeenCalledTimes(1);
    await authHeaders();
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("warns once per page when the shell cannot give a token", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fakeBridge(() => {
      throw new Error("read /data/auth/quord_token.json: missing");
    });
    await getToken();
    await getToken();
    expect(warn.mock.calls.filter((c) => String(c[0]).startsWith("[quorAuth]"))).toEqual([
      ["[quorAuth]", "could not read quord token (plain browser or quord not ready)"],
    ]);
  });

  it("goes without a token in a plain browser", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await withWsToken("ws://h/agents/a/chat?session_slug=main")).toBe("ws://h/agents/a/chat?session_slug=main");
    expect((await authHeaders()).has("Authorization")).toBe(false);
  });

  it("sets or replaces the token query parameter with standard encoding", async () => {
    fakeBridge(() => "a b&c");
    expect(await withWsToken("ws://h/chat?session_slug=main&token=old")).toBe("ws://h/chat?session_slug=main&token=a+b%26c");
  });

  it("drops a refused token (401) so the next request reads it again", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let token = "old";
    const invoke = fakeBridge(() => token);
    const { requests } = fakeFetch((req) =>
      req.headers.get("Authorization") === "Bearer new" ? json([]) : json({ detail: "bad token" }, 401),
    );
    // Refused, read again at once: the shell still has "old", so nothing is sent twice.
    await expect(api.listAgents()).rejects.toMatchObject({ status: 401 });
    expect(invoke).toHaveBeenCalledTimes(2);
    token = "new";
    await expect(api.listAgents()).resolves.toEqual([]);
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(requests.map((r) => r.headers.get("Authorization"))).toEqual(["Bearer old", "Bearer old", "Bearer new"]);
  });

  it("keeps a newer token when a late 401 names an older one", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let token = "first";
    const invoke = fakeBridge(() => token);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let firstSeen = 0;
    fakeFetch(async (req) => {
      if (req.headers.get("Authorization") !== "Bearer first") return json([]);
      firstSeen += 1;
      if (firstSeen === 1) await gate; // the slow request
      return json({}, 401);
    });
    const slow = api.listAgents().catch(() => null);
    await vi.waitFor(() => expect(firstSeen).toBe(1));
    await expect(api.listAgents()).rejects.toMatchObject({ status: 401 }); // drops "first"
    token = "second";
    await api.listAgents(); // refused with "first" once more, then reads "second"
    expect(invoke).toHaveBeenCalledTimes(3);
    release();
    await slow; // its 401 names "first": "second" must survive
    await api.listAgents();
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it("keeps known tokens out of texts meant for logs and users", async () => {
    fakeBridge(() => "s3cr3t/+=");
    await getToken();
    expect(redactToken("ws://h/chat?token=s3cr3t%2F%2B%3D&x=1 and s3cr3t/+= too")).toBe(
      "ws://h/chat?token=[token]&x=1 and [token] too",
    );
  });
});
