import { describe, expect, it } from "vitest";
import { ApiError } from "../api/base";
import { groupSendFailure, handOver, mergeReturnedText, sendFailureOf } from "./send";

describe("send hand-over", () => {
  it.each([
    [undefined, null],
    [true, null],
    [{ ok: true }, null],
    [false, "Could not send that message."],
    [{ ok: false }, "Could not send that message."],
    [{ ok: false, error: new Error("agent not connected") }, "Could not send that message: agent not connected"],
    [{ status: "sent" }, null],
    [{ status: "handled" }, null],
    [{ status: "failed", reason: "Ana is not connected" }, "Could not send that message: Ana is not connected"],
  ])("answer %j means %j", (answer, failure) => {
    expect(sendFailureOf(answer)).toBe(failure);
  });

  it("turns a rejection into the daemon's words", async () => {
    expect(await handOver(() => Promise.reject(new ApiError(500, JSON.stringify({ detail: "room closed" }))))).toBe(
      "Could not send that message: room closed",
    );
    expect(await handOver(() => { throw new Error(""); })).toBe("Could not send that message.");
    expect(await handOver(async () => undefined)).toBeNull();
  });

  it.each([
    [new ApiError(409, JSON.stringify({ detail: "the room is closed" })), "the room is closed"],
    [new Error("  offline "), "offline"],
    [new Error("   "), "Could not send that message."],
    [null, "Could not send that message."],
    [undefined, "Could not send that message."],
  ])("a failed group send of %s reads %j", (err, line) => {
    expect(groupSendFailure(err)).toBe(line);
  });

  it.each([
    ["sent", "", "sent"],
    ["sent", "  ", "sent"],
    ["sent", "new words", "sent\n\nnew words"],
    ["sent", "sent and more", "sent and more"],
    ["sent\n", "sent", "sent"],
    ["", "typing", "typing"],
  ])("returns %j into a box holding %j as %j", (returned, current, merged) => {
    expect(mergeReturnedText(returned, current)).toBe(merged);
  });
});
