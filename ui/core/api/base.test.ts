import { describe, expect, it } from "vitest";
import { ApiError, errorText, isNotFoundError, roomAddressSlug } from "./base";

describe("ApiError", () => {
  it.each([
    ['{"detail":"Agent is busy"}', "Agent is busy"],
    ['{"detail":["a","b"]}', null],
    ['{"detail":{"msg":"x"}}', null],
    ['["detail"]', null],
    ["<html><body>Bad Gateway</body></html>", null],
    ["", null],
  ])("body %j gives detail %j and keeps the raw body in the message", (body, detail) => {
    const err = new ApiError(409, body);
    expect(err).toBeInstanceOf(Error);
    expect(err.name).toBe("ApiError");
    expect(err.status).toBe(409);
    expect(err.detail).toBe(detail);
    expect(err.message).toBe(`409: ${body}`);
  });

  it("keeps a huge body out of the message but whole in body", () => {
    const page = "<html>" + "x".repeat(5000) + "</html>";
    const err = new ApiError(500, page);
    expect(err.message.length).toBeLessThan(600);
    expect(err.body).toBe(page);
  });

  it("errorText prefers the detail", () => {
    expect(errorText(new ApiError(400, '{"detail":"No such skill"}'))).toBe("No such skill");
    expect(errorText(new ApiError(500, "oops"))).toBe("500: oops");
    expect(errorText(new Error("net"))).toBe("net");
  });
});

describe("isNotFoundError", () => {
  it.each([
    [new ApiError(404, "{}"), true],
    [new ApiError(410, "404"), false],
    [new ApiError(500, '{"detail":"404"}'), false],
    [new Error(" 404 agent not found"), true],
    [new Error("404"), true],
    [new Error("4040 things"), false],
    [new Error("HTTP 404"), false],
    ["404: gone", true],
    [{ toString: (): string => "404 thing" }, true],
    [null, false],
    [undefined, false],
  ])("%s → %s", (err, want) => {
    expect(isNotFoundError(err)).toBe(want);
  });
});

describe("roomAddressSlug", () => {
  it.each([
    ["agent:scout", "scout"],
    ["agent:a:b:c", "a:b:c"],
    ["agent:", null],
    ["user:me", null],
    ["Agent:scout", null],
    ["scout", null],
    ["", null],
    [null, null],
    [undefined, null],
  ])("%j → %j", (address, want) => {
    expect(roomAddressSlug(address)).toBe(want);
  });
});
