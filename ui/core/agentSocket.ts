// One WebSocket per open chat with an agent. The socket tells an agent that is
// not running apart from an ordinary drop (the daemon closes with 4004, or the
// socket never opens, and the agent's status says so) and from a daemon that
// does not answer at all, and otherwise reconnects with capped exponential
// back-off (see `ReconnectingSocket`).

import { WS_BASE } from "./api/base";
import { forgetToken, getToken, redactedErrorText } from "./api/token";
import {
  DESKTOP_SESSION_SLUG,
  parseFrame,
  type OutgoingAttachment,
  type OutgoingFrame,
  type QuorFrame,
} from "./frames";
import { isObject } from "./guards";
import { GONE_CHECK_CLOSE_CODE, ReconnectingSocket, type ProbeAnswer } from "./reconnectingSocket";

const OPEN_STATE = 1; // WebSocket.OPEN

/** Close code with which the daemon asks us to check whether the agent runs. */
export const NOT_RUNNING_CLOSE_CODE = GONE_CHECK_CLOSE_CODE;

/**
 * Asks the daemon whether the agent runs. Only the daemon's own answer can say
 * the agent is not running (a 404, any other refusal, or a status other than
 * "running"). No answer at all, or a server error, says nothing about the
 * agent: the daemon itself is unreachable. A refused token says nothing about
 * it either: the daemon may have written a new one, which the next opening
 * reads.
 */
export async function agentRunState(url: string, slug: string): Promise<ProbeAnswer> {
  const httpBase = url.replace(/^ws/, "http").replace(/\/agents\/.*$/, "");
  let token: string | null = null;
  let response: Response;
  let text: string;
  try {
    token = await getToken();
    const headers = new Headers();
    if (token !== null) headers.set("Authorization", `Bearer ${token}`);
    response = await fetch(`${httpBase}/agents/${encodeURIComponent(slug)}/status`, { headers });
    text = await response.text();
  } catch {
    return "unreachable";
  }
  if (response.status === 401) {
    forgetToken(token);
    return "present";
  }
  if (response.status >= 500) return "unreachable";
  if (!response.ok) return "gone";
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    body = {};
  }
  return isObject(body) && body.status === "running" ? "present" : "gone";
}

export class QuorAgentSocket extends ReconnectingSocket<QuorFrame> {
  readonly slug: string;
  readonly sessionSlug: string;

  constructor(slug: string, sessionSlug: string = DESKTOP_SESSION_SLUG) {
    const session = sessionSlug || DESKTOP_SESSION_SLUG;
    const url = `${WS_BASE}/agents/${encodeURIComponent(slug)}/chat?session_slug=${encodeURIComponent(session)}`;
    const tag = `quorGateway:${slug}`;
    super(url, {
      tag,
      parse: (data) => parseFrame(data, tag),
      probe: () => agentRunState(url, slug),
      abortedText: `Connect aborted for agent ${slug}`,
      createFailedText: (error) => `Failed to create WebSocket for agent ${slug}: ${error}`,
      goneText: `Agent '${slug}' is not running`,
      logReconnects: true,
    });
    this.slug = slug;
    this.sessionSlug = session;
  }

  get notRunning(): boolean {
    return this.gone;
  }

  onReconnect(listener: () => void): () => void {
    return this.onReconnected(listener);
  }
  onNotRunning(listener: () => void): () => void {
    return this.onGone(listener);
  }

  /** Sends one message; when not connected it only logs. Never throws. */
  send(message: string, sessionSlug?: string | null, attachments?: OutgoingAttachment[] | null): boolean {
    const ws = this.ws;
    if (!ws || !this.connected || ws.readyState !== OPEN_STATE) {
      this.log.warn("send skipped — not connected");
      return false;
    }
    if (typeof message !== "string") {
      this.log.warn("send skipped — the message is not text");
      return false;
    }
    const frame: OutgoingFrame = { message };
    if (sessionSlug) frame.session_slug = sessionSlug;
    const files = (attachments ?? []).filter(
      (a) => a && typeof a.inbox === "string" && a.inbox !== "" && typeof a.filename === "string",
    );
    if (files.length > 0) {
      frame.attachments = files.map((a) => ({ inbox: a.inbox, filename: a.filename, mime_type: a.mime_type || "application/octet-stream" }));
    }
    try {
      ws.send(JSON.stringify(frame));
      return true;
    } catch (err) {
      this.log.warn("send failed:", redactedErrorText(err));
      return false;
    }
  }
}
