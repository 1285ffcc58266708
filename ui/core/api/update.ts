// Results of the application-update hand-over steps, read from the status and
// body of the daemon's reply. Anything unexpected is "error": the update flow
// then tells the user nothing was changed.

import { isObject } from "../guards";
import type { StatusAndBody } from "./request";
import type { UpdateJob } from "./types";

export type PrepareResult =
  | { kind: "started"; job: UpdateJob }
  | { kind: "busy"; busy: string[] }
  | { kind: "refused"; reason: string }
  | { kind: "error" };

export type InstallResult =
  | { kind: "handed_over"; job: UpdateJob; startedBy: "quord" | "app" }
  | { kind: "refused"; reason: string }
  | { kind: "error" };

export type CancelJobResult =
  | { kind: "ok"; job: UpdateJob | null }
  | { kind: "refused"; reason: string }
  | { kind: "error" };

function member(body: unknown, name: string): unknown {
  return isObject(body) ? body[name] : undefined;
}

export function isValidJob(value: unknown): value is UpdateJob {
  return isObject(value) && typeof value.state === "string";
}

function refusal(reply: StatusAndBody): string | null {
  const detail = member(reply.body, "detail");
  return (reply.status === 400 || reply.status === 409) && typeof detail === "string" && detail !== ""
    ? detail
    : null;
}

export function prepareResult(reply: StatusAndBody | null): PrepareResult {
  if (!reply) return { kind: "error" };
  if (reply.status === 202) {
    const job = member(reply.body, "job");
    return isValidJob(job) ? { kind: "started", job } : { kind: "error" };
  }
  const busy = member(reply.body, "busy");
  if (reply.status === 409 && Array.isArray(busy) && busy.every((b) => typeof b === "string")) {
    return { kind: "busy", busy: busy as string[] };
  }
  const reason = refusal(reply);
  return reason !== null ? { kind: "refused", reason } : { kind: "error" };
}

export function installResult(reply: StatusAndBody | null): InstallResult {
  if (!reply) return { kind: "error" };
  if (reply.status === 200) {
    const job = member(reply.body, "job");
    const startedBy = member(reply.body, "started_by");
    return isValidJob(job) && (startedBy === "quord" || startedBy === "app")
      ? { kind: "handed_over", job, startedBy }
      : { kind: "error" };
  }
  const reason = refusal(reply);
  if (reason !== null) return { kind: "refused", reason };
  if (reply.status === 500 && member(reply.body, "detail") === "helper_start_failed") {
    return { kind: "refused", reason: "helper_start_failed" };
  }
  return { kind: "error" };
}

export function cancelJobResult(reply: StatusAndBody | null): CancelJobResult {
  if (!reply) return { kind: "error" };
  if (reply.status === 200) {
    const job = member(reply.body, "job");
    if (job === null) return { kind: "ok", job: null };
    return isValidJob(job) ? { kind: "ok", job } : { kind: "error" };
  }
  const reason = refusal(reply);
  return reason !== null ? { kind: "refused", reason } : { kind: "error" };
}
