import { describe, expect, it } from "vitest";
import { chipView, collectPullRequestLinks, type PullRequestEntry } from "./pullRequests";

const msg = (content: string, streamPreview?: string) => ({ content, streamPreview });

describe("collectPullRequestLinks", () => {
  it("lists each link once, newest message first and last link first", () => {
    const links = collectPullRequestLinks([
      msg("see https://github.com/acme/app/pull/1 and https://github.com/acme/app/pull/2"),
      msg("again https://github.com/acme/app/pull/1"),
      msg("", "live https://github.com/acme/tool.js/pull/3"),
    ]);
    expect(links).toEqual([
      "https://github.com/acme/tool.js/pull/3",
      "https://github.com/acme/app/pull/1",
      "https://github.com/acme/app/pull/2",
    ]);
  });

  it("also reads the text a reply had when streaming ended", () => {
    const replaced = { content: "Done.", streamingContent: "Opened https://github.com/acme/app/pull/9 for you." };
    expect(collectPullRequestLinks([replaced])).toEqual(["https://github.com/acme/app/pull/9"]);
  });

  it.each([
    ["https://github.com/acme/app/pull/1234567", true],
    ["https://github.com/acme/app/pull/12345678", false],
    ["https://gitlab.com/acme/app/pull/1", false],
    ["https://github.com/-acme/app/pull/1", false],
    ["https://github.com/acme/app/issues/1", false],
  ])("%s matches: %s", (url, matches) => {
    expect(collectPullRequestLinks([msg(url)]).length).toBe(matches ? 1 : 0);
  });

  it("reads the last 30 messages and none before them", () => {
    const link = "https://github.com/acme/app/pull/5";
    const later = Array.from({ length: 29 }, () => msg("no links here"));
    expect(collectPullRequestLinks([msg(link), ...later])).toEqual([link]);
    expect(collectPullRequestLinks([msg(link), msg("nor here"), ...later])).toEqual([]);
  });

  it("asks for at most 20 distinct links", () => {
    const text = Array.from({ length: 21 }, (_, i) => `https://github.com/o/r/pull/${i + 1}`).join(" ");
    expect(collectPullRequestLinks([msg(text)])).toHaveLength(20);
  });
});

describe("chipView", () => {
  const entry = (status: PullRequestEntry["status"], extra: Partial<PullRequestEntry> = {}): PullRequestEntry => ({
    repo: "acme/app",
    number: 7,
    url: "https://github.com/acme/app/pull/7",
    status,
    ...extra,
  });
  const ok = { available: true, error: null };

  it.each([
    ["failing with conflicts", { state: "open", checks: "failing", failed: 2, mergeable: "conflicting" }, "2 checks failed · Conflicts", "fail"],
    ["passing with conflicts", { state: "open", checks: "passing", passed: 3, mergeable: "conflicting" }, "Checks passed · Conflicts", "fail"],
    ["a running draft", { state: "draft", checks: "pending", pending: 1 }, "Draft · 1 check running", "run"],
    ["merged", { state: "merged" }, "Merged", "done"],
    ["no checks", { state: "open" }, "No checks", "quiet"],
  ] as const)("%s", (_name, status, label, tone) => {
    const view = chipView(entry(status), ok);
    expect(view.label).toBe(label);
    expect(view.tone).toBe(tone);
  });

  it("explains missing statuses", () => {
    expect(chipView(entry(null, { not_found: true }), ok).label).toBe("Not found");
    expect(chipView(entry(null), { available: false, error: "no login" })).toMatchObject({ label: "Status unavailable", detail: ["no login"] });
    expect(chipView(entry(null), ok).label).toBe("Checking…");
  });

  it("details the checks, the review and a failed refresh", () => {
    const view = chipView(entry({ title: "Fix it", state: "open", checks: "passing", passed: 2, skipped: 1, review: "approved" }), {
      available: true,
      error: "rate limited",
    });
    expect(view.detail).toEqual(["Fix it", "2 passed, 0 failed, 0 running, 1 skipped", "Approved.", "Last refresh failed: rate limited"]);
  });
});
