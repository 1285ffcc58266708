// The catalogue's operations that take more than a row of it: a body or a
// query put together from optional parts, or a reply read with rules of its
// own (a 404 that means "none", members filled in or left out). The catalogue
// names them; each goes through the request disciplines of request.ts.

import { DESKTOP_CHANNEL, DESKTOP_SESSION_SLUG } from "../frames";
import { isObject } from "../guards";
import { tagged } from "../log";
import { ApiError } from "./base";
import { given, path, send, strict, type ApiRequest } from "./request";
import type {
  AgentConfig,
  AgentSummary,
  HistoryMessage,
  HistoryOptions,
  JsonObject,
  LatestTurn,
  LearningMode,
  PutConfigReply,
  SkillsListing,
  SteerRequest,
  UsageTotals,
} from "./types";

const log = tagged("quorApi");

export async function listAgents(): Promise<AgentSummary[]> {
  const rows = await strict<unknown[]>({ method: "GET", path: "/agents" }, "array");
  return rows.filter((row): row is AgentSummary => {
    const ok = isObject(row) && typeof row.slug === "string" && row.slug !== "";
    if (!ok) log.warn("listAgents: skipped an entry without a slug");
    return ok;
  });
}

export async function putAgentConfig(
  id: string,
  document: AgentConfig,
  description?: string | null,
  summaryProviderChoice?: string | null,
  remove?: string[],
): Promise<PutConfigReply> {
  const wrapped = description !== undefined || summaryProviderChoice !== undefined || (remove?.length ?? 0) > 0;
  const body = wrapped
    ? given({
        config: document,
        description,
        summary_provider_choice: summaryProviderChoice,
        remove: remove && remove.length > 0 ? remove : undefined,
      })
    : document;
  return strict<PutConfigReply>({ method: "PUT", path: path`/agents/${id}/config`, body }, "object");
}

export async function getPermissionMode(id: string): Promise<{ permission_mode: string }> {
  const reply = await strict<JsonObject>({ method: "GET", path: path`/agents/${id}/permission` }, "object");
  const mode = reply.permission_mode;
  return { ...reply, permission_mode: typeof mode === "string" && mode !== "" ? mode : "default" };
}

export async function getHistory(agent: string, conversationId: string, options: HistoryOptions = {}): Promise<HistoryMessage[]> {
  return strict<HistoryMessage[]>(
    {
      method: "GET",
      path: path`/agents/${agent}/lcm/conversations/${conversationId}/messages`,
      query: {
        after_seq: options.afterSeq,
        before_seq: options.beforeSeq,
        latest: options.latest ? "true" : undefined,
        limit: options.limit,
        include_tools: options.includeTools ? "true" : undefined,
      },
    },
    "array",
  );
}

export async function cancelTurn(agent: string, options: { turnId?: string | null; sessionSlug?: string | null } = {}): Promise<unknown> {
  const body = given({
    turn_id: options.turnId || undefined,
    session_slug: options.sessionSlug || undefined,
  });
  return strict({
    method: "POST",
    path: path`/agents/${agent}/cancel-turn`,
    // With nothing known the request carries no body at all (and no content type).
    body: Object.keys(body).length > 0 ? body : undefined,
  });
}

export async function steerTurn(agent: string, request: SteerRequest): Promise<{ outcome: string }> {
  const body = given({
    steer_id: request.steer_id,
    message: request.message,
    session_slug: request.session_slug,
    mode: request.mode === "interrupt" ? "interrupt" : undefined,
  });
  return strict<{ outcome: string }>({ method: "POST", path: path`/agents/${agent}/steer`, body }, "object");
}

export async function getLatestTurn(
  agent: string,
  conversationId?: string | null,
  sessionSlug: string = DESKTOP_SESSION_SLUG,
  turnId?: string | null,
  channel: string = DESKTOP_CHANNEL,
): Promise<LatestTurn | null> {
  const req: ApiRequest = {
    method: "GET",
    path: path`/agents/${agent}/turns/latest`,
    query: {
      turn_id: turnId || undefined,
      conversation_id: conversationId || undefined,
      session_slug: sessionSlug || undefined,
      channel: channel || undefined,
    },
  };
  const response = await send(req);
  if (response.status === 204 || response.status === 404) return null;
  const body = await response.text();
  if (!response.ok) throw new ApiError(response.status, body);
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    value = undefined;
  }
  if (!isObject(value) || !isObject(value.result)) {
    log.warn("getLatestTurn: reply without a result");
    return null;
  }
  return value as unknown as LatestTurn;
}

export async function getUsage(
  agent: string,
  options: { sessionSlug?: string; conversationId?: string; tz?: string } = {},
): Promise<UsageTotals | null> {
  try {
    return await strict<UsageTotals>(
      {
        method: "GET",
        path: path`/agents/${agent}/usage`,
        query: { session_slug: options.sessionSlug, conversation_id: options.conversationId, tz: options.tz },
      },
      "object",
    );
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return null;
    throw err;
  }
}

export async function getRanModels(agent: string): Promise<string[]> {
  try {
    const reply = await strict<JsonObject>({ method: "GET", path: path`/agents/${agent}/usage/models` }, "object");
    const models = Array.isArray(reply.models) ? reply.models : [];
    return models
      .map((m) => (isObject(m) ? m.model : undefined))
      .filter((m): m is string => typeof m === "string" && m !== "");
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return [];
    throw err;
  }
}

export async function listTurnedAway(agent: string): Promise<unknown[]> {
  const reply = await strict<JsonObject>({ method: "GET", path: path`/agents/${agent}/turned-away` }, "object");
  return Array.isArray(reply.entries) ? reply.entries : [];
}

export async function uploadToInbox(agent: string, file: Blob & { name?: string }, sessionSlug?: string | null): Promise<{ filename: string }> {
  const form = new FormData();
  form.append("file", file, file.name ?? "upload");
  if (sessionSlug) form.append("session", sessionSlug);
  const reply = await strict<JsonObject>({ method: "POST", path: path`/agents/${agent}/inbox`, form }, "object");
  if (typeof reply.filename !== "string" || reply.filename === "") {
    throw new ApiError(200, JSON.stringify(reply), "The upload was not stored. Try again.");
  }
  return { filename: reply.filename };
}

export async function listSkills(agent: string): Promise<SkillsListing> {
  const reply = await strict<JsonObject>({ method: "GET", path: "/skills", query: { agent } }, "object");
  const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
  const mode = reply.learning_mode;
  const learning_mode: LearningMode = mode === "auto" || mode === "off" ? mode : "ask";
  return { ...reply, bundles: list(reply.bundles), workspace: list(reply.workspace), archived: list(reply.archived), learning_mode };
}
