// WhatsApp identities and group ids as the pairing gate matches them, the
// sidecar's status chip and its CRM capture line. Pure.

import { isObject } from "../guards";

// White space the way the gate trims it: what the runtime counts as white
// space except the byte-order mark, plus U+001C–U+001F and U+0085.
const WS = "\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\u001c-\\u001f\\u0085";
const EDGES = new RegExp(`^[${WS}]+|[${WS}]+$`, "g");

function trimIdentity(text: string): string {
  return text.replace(EDGES, "");
}

/** The stored form of a paired sender ("+<digits>" or "lid:<digits>"), or null when the gate could never match it. */
export function normaliseSender(raw: string): string | null {
  const text = trimIdentity(raw);
  const lower = text.toLowerCase();
  if (lower.startsWith("lid:")) {
    const rest = text.slice(4);
    return /^[0-9]+$/.test(rest) ? `lid:${rest}` : null;
  }
  const phone = lower.startsWith("pn:") ? trimIdentity(text.slice(3)) : text;
  if (!/^[+0-9]/.test(phone)) return null;
  let digits = phone.replace(/[\s\-()]/g, "");
  if (!digits.startsWith("+")) digits = `+${digits}`;
  return /^\+[0-9]+$/.test(digits) ? digits : null;
}

export function senderError(raw: string): string {
  return `"${raw}" is not an identity the pairing gate can match. Use a phone number (digits with an optional leading +), or a WhatsApp ID exactly as it appears under "Recently blocked senders" (for example lid:74324610425026).`;
}

const GROUP = /^(?:group:)?([0-9]+(?:-[0-9]+)?)(?:@g\.us)?$/;

/** "group:<digits>[-<digits>]" for a group id in any of its written forms, or null. */
export function normaliseGroup(raw: string): string | null {
  const text = raw.trim();
  const m = GROUP.exec(text);
  // "group:" and "@g.us" together is not a form anyone writes; refuse it rather than guess.
  if (!m || (text.startsWith("group:") && text.endsWith("@g.us"))) return null;
  return `group:${m[1]}`;
}

export function groupError(raw: string): string {
  return `"${raw}" is not a WhatsApp group id. Use the id shown under "Recently blocked groups" (for example group:120363012345678901).`;
}

export const alreadyListed = (id: string) => `${id} is already in the list.`;

export type AddResult = { ok: true; list: string[]; added: string } | { ok: false; message: string };

/** Adds a typed entry to a list of normalised ids. */
export function addEntry(list: readonly string[], raw: string, normalise: (raw: string) => string | null, error: (raw: string) => string): AddResult {
  const id = normalise(raw);
  if (id === null) return { ok: false, message: error(raw) };
  if (list.includes(id)) return { ok: false, message: alreadyListed(id) };
  return { ok: true, list: [...list, id], added: id };
}

const STATE_WORDS: Readonly<Record<string, string>> = {
  not_configured: "Not managed",
  stopped: "Stopped",
  starting: "Starting…",
  running: "Running",
  failed: "Failed",
  port_busy: "Port in use",
  logged_out: "Logged out",
  no_runtime: "No runtime",
};

export interface SidecarStatus {
  state: string;
  connection: string | null;
  linkedPhone: string | null;
  qrDataUrl: string | null;
  lastError: string | null;
  crm: CrmCapture;
}

export interface CrmCapture {
  crm: unknown;
  queued: number;
  deferred: number;
  rejected: number;
  line: unknown;
  lastError: { code?: unknown; status?: unknown } | null;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function readSidecar(value: unknown): SidecarStatus {
  const r = isObject(value) ? value : {};
  const c = isObject(r.crm_capture) ? r.crm_capture : {};
  // Only a picture the page can show by itself: never an address it would fetch.
  const qr = str(r.qr_data_url);
  return {
    state: str(r.state) ?? "unknown",
    connection: str(r.connection),
    linkedPhone: str(r.linked_phone),
    qrDataUrl: qr && /^data:image\/(png|svg\+xml|jpeg|gif|webp);base64,/i.test(qr) ? qr : null,
    lastError: str(r.last_error),
    crm: {
      crm: c.crm ?? null,
      queued: num(c.queued),
      deferred: num(c.deferred),
      rejected: num(c.rejected),
      line: c.line ?? null,
      lastError: isObject(c.last_error) ? c.last_error : null,
    },
  };
}

export function sidecarChip(s: SidecarStatus): string {
  if (s.connection === "open") return s.linkedPhone ? `Connected as ${s.linkedPhone}` : "Connected";
  if (s.connection === "waiting_qr") return "Waiting for QR scan";
  return STATE_WORDS[s.state] ?? s.state;
}

function waitingReason(c: CrmCapture): string {
  const e = c.lastError;
  if (e) {
    if (e.code !== undefined && e.code !== null && e.code !== "") return `the CRM refused: ${String(e.code)}`;
    const status = typeof e.status === "number" ? e.status : null;
    if (status === 404) return "this CRM doesn't take WhatsApp messages yet";
    if (status !== null && status >= 400 && status < 500) return `the CRM refused: ${status}`;
    return "the CRM can't be reached";
  }
  if (c.line === null || c.line === undefined || c.line === "") return "waiting for the WhatsApp number";
  return "sending";
}

export function crmLine(c: CrmCapture): string {
  if (c.crm === false) return "CRM: not connected — connect this agent to your CRM first";
  if (c.queued > 0) {
    return `CRM: ${c.queued} waiting — ${waitingReason(c)}${c.deferred > 0 ? `; ${c.deferred} set aside to try again` : ""}`;
  }
  if ((c.crm === null || c.crm === undefined) && c.deferred === 0) return "CRM: capture starts once the agent restarts";
  const parts: string[] = [];
  if (c.rejected > 0) parts.push(`${c.rejected} the CRM refused`);
  if (c.deferred > 0) parts.push(`${c.deferred} set aside to try again`);
  return parts.length === 0 ? "CRM: every message delivered" : `CRM: every message delivered, except ${parts.join(" and ")}`;
}

export interface WhatsAppSettings {
  enabled: boolean;
  transport: string;
  transports: string[];
  pairedSenders: string[];
  groups: string[];
  listenOnlyGroups: string[];
  phoneNumberId: string;
  verifyToken: string;
  sidecarUrl: string;
  crmCapture: boolean;
  callbackUrl: string | null;
  webhookPort: number | null;
  sidecarManaged: boolean;
  sidecarRepoPath: string | null;
  restartRequired: boolean;
}

const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function readWhatsApp(value: unknown): WhatsAppSettings {
  const r = isObject(value) ? value : {};
  const offered = strings(r.transports).filter((t) => t === "cloud" || t === "sidecar");
  const transports = offered.length > 0 ? offered : ["cloud"];
  const saved = typeof r.transport === "string" ? r.transport : "";
  return {
    enabled: r.enabled === true,
    // A saved transport that is not offered falls back to the first that is.
    transport: transports.includes(saved) ? saved : transports[0],
    transports,
    pairedSenders: strings(r.paired_senders),
    groups: strings(r.groups),
    listenOnlyGroups: strings(r.listen_only_groups),
    phoneNumberId: typeof r.phone_number_id === "string" ? r.phone_number_id : "",
    verifyToken: typeof r.verify_token === "string" ? r.verify_token : "",
    sidecarUrl: typeof r.sidecar_url === "string" ? r.sidecar_url : "",
    crmCapture: r.crm_capture === true,
    callbackUrl: str(r.callback_url),
    webhookPort: typeof r.webhook_port === "number" ? r.webhook_port : null,
    sidecarManaged: r.sidecar_managed !== false,
    sidecarRepoPath: str(r.sidecar_repo_path),
    restartRequired: r.restart_required === true,
  };
}

/** What "Save" sends: the whole form. */
export function whatsAppBody(form: WhatsAppSettings): Record<string, unknown> {
  return {
    enabled: form.enabled,
    transport: form.transport,
    paired_senders: form.pairedSenders,
    groups: form.groups,
    listen_only_groups: form.listenOnlyGroups.filter((g) => form.groups.includes(g)),
    phone_number_id: form.phoneNumberId,
    verify_token: form.verifyToken,
    sidecar_url: form.sidecarUrl,
    crm_capture: form.crmCapture,
  };
}

/**
 * Whether a save's reply asks for a restart: a failed reload, `restart_required`
 * true, or (when the reply does not say) a change that requires one.
 */
export function restartAfterSave(reply: unknown): boolean {
  const r = isObject(reply) ? reply : {};
  if (r.reload_failed === true) return true;
  if (r.restart_required === true) return true;
  if (r.restart_required === false) return false;
  return strings(r.changes).some((c) => c.includes("requires restart"));
}
