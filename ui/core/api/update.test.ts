import { describe, expect, it } from "vitest";
import { cancelJobResult, installResult, prepareResult } from "./update";

const job = { state: "preparing", id: "j1" };

describe("prepareTamselUpdate results", () => {
  it.each([
    ["no reply", null, { kind: "error" }],
    ["202 with a job", { status: 202, body: { job } }, { kind: "started", job }],
    ["202 with a job without state", { status: 202, body: { job: { id: "j" } } }, { kind: "error" }],
    ["202 without body", { status: 202, body: undefined }, { kind: "error" }],
    ["409 busy", { status: 409, body: { busy: ["scout", "owl"] } }, { kind: "busy", busy: ["scout", "owl"] }],
    ["409 busy with a non-text entry", { status: 409, body: { busy: ["scout", 3], detail: "agents busy" } }, { kind: "refused", reason: "agents busy" }],
    ["400 with detail", { status: 400, body: { detail: "version mismatch" } }, { kind: "refused", reason: "version mismatch" }],
    ["409 with empty detail", { status: 409, body: { detail: "" } }, { kind: "error" }],
    ["500 with detail", { status: 500, body: { detail: "boom" } }, { kind: "error" }],
    ["200", { status: 200, body: { job } }, { kind: "error" }],
  ])("%s", (_label, reply, want) => {
    expect(prepareResult(reply)).toEqual(want);
  });
});

describe("installTamselUpdate results", () => {
  it.each([
    ["no reply", null, { kind: "error" }],
    ["200 started by quord", { status: 200, body: { job, started_by: "quord" } }, { kind: "handed_over", job, startedBy: "quord" }],
    ["200 started by app", { status: 200, body: { job, started_by: "app" } }, { kind: "handed_over", job, startedBy: "app" }],
    ["200 started by someone else", { status: 200, body: { job, started_by: "user" } }, { kind: "error" }],
    ["200 without a job", { status: 200, body: { started_by: "app" } }, { kind: "error" }],
    ["409 with detail", { status: 409, body: { detail: "not staged" } }, { kind: "refused", reason: "not staged" }],
    ["500 helper_start_failed", { status: 500, body: { detail: "helper_start_failed" } }, { kind: "refused", reason: "helper_start_failed" }],
    ["500 other detail", { status: 500, body: { detail: "disk full" } }, { kind: "error" }],
    ["502 HTML", { status: 502, body: undefined }, { kind: "error" }],
  ])("%s", (_label, reply, want) => {
    expect(installResult(reply)).toEqual(want);
  });
});

describe("cancelTamselUpdateJob results", () => {
  it.each([
    ["no reply", null, { kind: "error" }],
    ["200 job null", { status: 200, body: { job: null } }, { kind: "ok", job: null }],
    ["200 with a job", { status: 200, body: { job: { state: "cancelled" } } }, { kind: "ok", job: { state: "cancelled" } }],
    ["200 without a job member", { status: 200, body: {} }, { kind: "error" }],
    ["200 with an invalid job", { status: 200, body: { job: "x" } }, { kind: "error" }],
    ["400 with detail", { status: 400, body: { detail: "no job" } }, { kind: "refused", reason: "no job" }],
    ["404", { status: 404, body: { detail: "no job" } }, { kind: "error" }],
  ])("%s", (_label, reply, want) => {
    expect(cancelJobResult(reply)).toEqual(want);
  });
});
