import { describe, expect, it } from "vitest";
import { isSafeImageSrc, linkClickAction, safeLinkHref } from "./linkPolicy";

describe("safeLinkHref", () => {
  it.each([
    ["https://example.com/a?b=c", "https://example.com/a?b=c"],
    ["http://127.0.0.1:9410/x", "http://127.0.0.1:9410/x"],
    ["mailto:someone@example.com", "mailto:someone@example.com"],
    ["#user-content-fn-1", "#user-content-fn-1"],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    ["java\tscript:alert(1)", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["vbscript:msgbox", null],
    ["file:///etc/passwd", null],
    ["tamsel://localhost/home/", null],
    ["/home/", null],
    ["relative/path", null],
    ["#", null],
    ["", null],
    ["https://", null],
  ])("%j → %j", (href, expected) => {
    expect(safeLinkHref(href)).toBe(expected);
  });
});

describe("isSafeImageSrc", () => {
  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["blob:http://127.0.0.1/abc", true],
    ["https://tracker.example.com/pixel.gif", false],
    ["http://127.0.0.1:9410/x.png", false],
    ["data:text/html,hi", false],
    ["javascript:alert(1)", false],
    ["/local.png", false],
  ])("%j → %s", (src, ok) => {
    expect(isSafeImageSrc(src)).toBe(ok);
  });
});

describe("linkClickAction", () => {
  it.each([
    ["https://example.com", { kind: "external", url: "https://example.com" }],
    ["mailto:a@b.c", { kind: "external", url: "mailto:a@b.c" }],
    ["#section%20two", { kind: "fragment", id: "section two" }],
    ["javascript:void(0)", { kind: "ignore" }],
    ["ftp://example.com", { kind: "ignore" }],
    [undefined, { kind: "ignore" }],
  ])("%j", (href, action) => {
    expect(linkClickAction(href)).toEqual(action);
  });
});
