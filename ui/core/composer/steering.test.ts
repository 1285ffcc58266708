import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/base";
import type { Message } from "../store/types";
import {
  interruptRequested,
  isSteerRefusal,
  newSteerId,
  sendSteerRequest,
  shouldSteer,
  steerTurnWithMessage,
  type SteerDeps,
} from "./steering";

describe("whether a message steers", () => {
  it.each([
    ["look at this", true, "steer", true],
    ["look at this", true, undefined, true],
    ["look at this", true, "interrupt", true],
    ["look at this", true, "queue", false],
    ["look at this", false, "steer", false],
    ["/status", true, "steer", false],
    ["  /status", true, "steer", false],
    ["   ", true, "steer", false],
  ] as const)("%j while generating=%s in mode %s: %s", (text, generating, mode, steers) => {
    expect(shouldSteer(text, generating, mode)).toBe(steers);
  });

  it.each([
    [{ ctrlKey: true }, true],
    [{ metaKey: true }, true],
    [{ ctrlKey: true, altKey: true }, false],
    [{ altKey: true }, false],
    [{}, false],
  ])("interrupt for %j: %s", (keys, expected) => {
    expect(interruptRequested(keys)).toBe(expected);
  });
});

describe("steer ids", () => {
  it("uses a UUID where one can be made, else a time-based id", () => {
    expect(newSteerId({ randomUUID: () => "u-1" })).toBe("u-1");
    expect(newSteerId({}, 1_700_000_000_000)).toMatch(/^steer-loyw3v28-[0-9a-z]{8}$/);
    expect(newSteerId({ randomUUID: () => { throw new Error("insecure"); } }, 36)).toMatch(/^steer-10-[0-9a-z]{8}$/);
  });
});

describe("steering attempts", () => {
  it.each([
    [new ApiError(400, "bad"), true],
    [new ApiError(404, "gone"), true],
    [new ApiError(408, "slow"), false],
    [new ApiError(429, "busy"), false],
    [new ApiError(503, "down"), false],
    [new TypeError("Failed to fetch"), false],
  ])("%s is a refusal: %s", (err, refused) => {
    expect(isSteerRefusal(err)).toBe(refused);
  });

  it("tries again after 503 and takes the third answer", async () => {
    const steer = vi
      .fn()
      .mockRejectedValueOnce(new ApiError(503, "x"))
      .mockRejectedValueOnce(new ApiError(503, "x"))
      .mockResolvedValueOnce({ outcome: "offered" });
    expect(await sendSteerRequest(steer, "a", { steer_id: "s", message: "m", session_slug: "main" })).toEqual({ kind: "outcome", outcome: "offered" });
    expect(steer).toHaveBeenCalledTimes(3);
  });

  it("stops at a refusal and gives up after three failures", async () => {
    const refused = vi.fn().mockRejectedValue(new ApiError(409, "no"));
    expect((await sendSteerRequest(refused, "a", { steer_id: "s", message: "m", session_slug: "main" })).kind).toBe("refused");
    expect(refused).toHaveBeenCalledTimes(1);
    const down = vi.fn().mockRejectedValue(new TypeError("Failed to fetch"));
    expect((await sendSteerRequest(down, "a", { steer_id: "s", message: "m", session_slug: "main" })).kind).toBe("failed");
    expect(down).toHaveBeenCalledTimes(3);
  });
});

function fakeDeps(steerTurn: SteerDeps["steerTurn"], active = "a") {
  const added: Array<[string, Message]> = [];
  const deps = {
    steerTurn: vi.fn(steerTurn),
    sendPlain: vi.fn(() => undefined),
    addMidTurnUserMessage: vi.fn((key: string, m: Message) => void added.push([key, m])),
    forgetEarlySteerState: vi.fn(),
    activeChatKey: () => active,
    newId: () => "sid",
    now: () => new Date(0),
  };
  return { deps, added };
}

const params = { agent: "a", chatKey: "a", sessionSlug: "main", text: "also check b", interrupt: false, busyMode: "steer" as const };

describe("steering a running turn", () => {
  it("shows one waiting message after two 503s and an offer", async () => {
    let calls = 0;
    const { deps, added } = fakeDeps(async () => {
      calls += 1;
      if (calls < 3) throw new ApiError(503, "busy");
      return { outcome: "offered" };
    });
    expect(await steerTurnWithMessage(deps, params)).toEqual({ kind: "steered", steerId: "sid", state: "waiting" });
    expect(added).toEqual([
      ["a", { id: "user_steer_sid", role: "user", content: "also check b", timestamp: new Date(0), steer: { id: "sid", mode: "steer", state: "waiting" } }],
    ]);
    expect(deps.steerTurn).toHaveBeenCalledWith("a", { steer_id: "sid", message: "also check b", session_slug: "main" });
    expect(deps.forgetEarlySteerState).not.toHaveBeenCalled();
    expect(deps.sendPlain).not.toHaveBeenCalled();
  });

  it("asks for an interrupt only when the user did, and shows the agent's interrupt mode", async () => {
    const { deps, added } = fakeDeps(async () => ({ outcome: "offered" }));
    await steerTurnWithMessage(deps, { ...params, interrupt: true });
    expect(deps.steerTurn).toHaveBeenCalledWith("a", expect.objectContaining({ mode: "interrupt" }));
    await steerTurnWithMessage(deps, { ...params, busyMode: "interrupt" });
    expect(deps.steerTurn.mock.calls[1][1]).not.toHaveProperty("mode");
    expect(added.map(([, m]) => m.steer?.mode)).toEqual(["interrupt", "interrupt"]);
  });

  it.each([
    ["a turn that already ended", async () => ({ outcome: "no_turn" })],
    ["a refusal", async () => { throw new ApiError(422, "no"); }],
  ])("falls back to an ordinary send after %s", async (_what, steerTurn) => {
    const { deps, added } = fakeDeps(steerTurn);
    const out = await steerTurnWithMessage(deps, params);
    expect(out.kind).toBe("sent-plain");
    expect(deps.forgetEarlySteerState).toHaveBeenCalledWith("a", "sid");
    expect(deps.sendPlain).toHaveBeenCalledWith("also check b", "a", undefined);
    expect(added).toEqual([]);
  });

  it("sends the fallback to the chat it was written in after a switch", async () => {
    const { deps } = fakeDeps(async () => ({ outcome: "no_turn" }), "a::desk-0123456789ab");
    await steerTurnWithMessage(deps, params);
    expect(deps.sendPlain).toHaveBeenCalledWith("also check b", "a", "a");
  });

  it.each([
    ["three failures", async () => { throw new TypeError("Failed to fetch"); }],
    ["an unknown outcome", async () => ({ outcome: "queued" })],
  ])("marks the message undelivered after %s", async (_what, steerTurn) => {
    const { deps, added } = fakeDeps(steerTurn);
    expect((await steerTurnWithMessage(deps, params)).kind).toBe("steered");
    expect(added[0][1].steer?.state).toBe("error");
    expect(deps.forgetEarlySteerState).toHaveBeenCalledWith("a", "sid");
  });
});
