// The prompts the daemon builds from channel messages (WhatsApp and Telegram
// groups, replies, files) carry markup: sender tags, quoted replies and
// bracketed markers. A transcript shows them as the people's own lines.

export interface ChannelLine {
  /** Who wrote it, when a sender tag said so. */
  sender: string | null;
  text: string;
  /** The message this one replies to, whitespace collapsed and cut. */
  quote?: string;
}

export interface ChannelMessage {
  /** Set for a group's listening record: the group's name. */
  listeningGroup: string | null;
  lines: ChannelLine[];
  /** False when the prompt had no markup and is shown as it is. */
  parsed: boolean;
}

const GROUP_MARKER = "[Group messages since your last turn]";
const CURRENT_MARKER = "[Current message — reply to this]";
const FILE_MARKER = "[A file someone says they are sending can arrive as its own message right after this one; it gets a turn of its own.]";
const MARKERS = [GROUP_MARKER, CURRENT_MARKER, FILE_MARKER];
/** A shorter start of the file marker may be ordinary text. */
const FILE_MARKER_MIN_START = 16;

const LISTENING = /^\[WhatsApp group: ([^\]\n]*)\] These are the latest messages in this group\./;
const LISTENING_INSTRUCTION =
  "Nobody addressed you, and what you write here is NOT sent to the group. Record whatever is worth keeping, the way your skills and memory instructions say. If nothing is worth recording, reply with just: ok";

const ATTRIBUTE = /([\w:.-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
const SENDER_TAG_SOURCE = String.raw`<from((?:\s+[\w:.-]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*\/>`;
const SENDER_TAG_AT_START = new RegExp(`^\\s*${SENDER_TAG_SOURCE}`);
const REPLY_AT_START = /^\s*<replying-to>([\s\S]*?)<\/replying-to>/;
const QUOTE_MAX = 120;

/** XML entities of a text; "&amp;" last, so "&amp;lt;" stays "&lt;". */
export function decodeEntities(text: string): string {
  return text
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#10;/g, "\n")
    .replace(/&#13;/g, "\r")
    .replace(/&#9;/g, "\t")
    .replace(/&amp;/g, "&");
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

/** A sender tag's sender: its name, else "@" and its username, else its user id. */
export function senderOf(attributes: string): string | null {
  const attrs: Record<string, string> = {};
  for (const m of attributes.matchAll(ATTRIBUTE)) attrs[m[1]] = decodeEntities(m[2] ?? m[3] ?? "").trim();
  if (attrs.name) return attrs.name;
  if (attrs.username) return `@${attrs.username}`;
  return attrs.user_id || null;
}

function quoteOf(raw: string): string {
  const text = collapse(decodeEntities(raw));
  return text.length > QUOTE_MAX ? `${text.slice(0, QUOTE_MAX - 1)}…` : text;
}

function finish(lines: ChannelLine[]): ChannelLine[] {
  return lines
    .map((l) => ({ ...l, text: decodeEntities(l.text).trim() }))
    .filter((l) => l.text !== "" || (l.quote ?? "") !== "");
}

/** Splits at the markers (dropped) and at sender tags (each starts a line of its sender). */
function splitBySender(text: string): ChannelLine[] {
  const lines: ChannelLine[] = [{ sender: null, text: "" }];
  const pattern = new RegExp(`${SENDER_TAG_SOURCE}|${MARKERS.map((m) => m.replace(/[[\]().?*+^$|\\]/g, "\\$&")).join("|")}`, "g");
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    lines[lines.length - 1].text += text.slice(at, m.index);
    at = (m.index ?? 0) + m[0].length;
    if (m[0].startsWith("<from")) lines.push({ sender: senderOf(m[1] ?? ""), text: "" });
  }
  lines[lines.length - 1].text += text.slice(at);
  return finish(lines);
}

/** The listening record's rest without the standing instruction to the agent. */
function withoutInstruction(rest: string): string {
  const flat = collapse(rest);
  if (flat === "" || LISTENING_INSTRUCTION.startsWith(flat)) return "";
  if (!flat.startsWith(LISTENING_INSTRUCTION)) return rest;
  const end = /:\s+ok/.exec(rest);
  return end ? rest.slice(end.index + end[0].length) : "";
}

export function parseChannelMessage(prompt: string): ChannelMessage {
  const listening = LISTENING.exec(prompt);
  if (listening) {
    const rest = withoutInstruction(prompt.slice(listening[0].length));
    return { listeningGroup: listening[1].trim(), lines: splitBySender(rest), parsed: true };
  }
  const start = prompt.trimStart();
  if (MARKERS.some((m) => start.startsWith(m))) return { listeningGroup: null, lines: splitBySender(prompt), parsed: true };

  let rest = prompt;
  let sender: string | null = null;
  let quote: string | undefined;
  const tag = SENDER_TAG_AT_START.exec(rest);
  if (tag) {
    sender = senderOf(tag[1] ?? "");
    rest = rest.slice(tag[0].length);
  }
  const reply = REPLY_AT_START.exec(rest);
  if (reply) {
    quote = quoteOf(reply[1]);
    rest = rest.slice(reply[0].length);
  }
  if (!tag && !reply) return { listeningGroup: null, lines: [{ sender: null, text: prompt }], parsed: false };
  const line: ChannelLine = { sender, text: rest };
  if (quote) line.quote = quote;
  return { listeningGroup: null, lines: finish([line]), parsed: true };
}

/**
 * A running turn's prompt as far as it has arrived, without the markup still
 * being written at its end (half a sender tag or reply, the start of a marker).
 */
export function cutIncompleteMarkup(text: string): string {
  let out = text;
  const openReply = out.lastIndexOf("<replying-to>");
  if (openReply >= 0 && out.indexOf("</replying-to>", openReply) < 0) out = out.slice(0, openReply);
  const openTag = out.lastIndexOf("<from");
  if (openTag >= 0 && out.indexOf("/>", openTag) < 0) out = out.slice(0, openTag);
  for (const opening of ["<from", "<replying-to>"]) {
    for (let n = Math.min(opening.length - 1, out.length); n >= 1; n--) {
      if (out.endsWith(opening.slice(0, n))) {
        out = out.slice(0, out.length - n);
        break;
      }
    }
  }
  for (const marker of MARKERS) {
    const least = marker === FILE_MARKER ? FILE_MARKER_MIN_START : 1;
    for (let n = Math.min(marker.length - 1, out.length); n >= least; n--) {
      if (out.endsWith(marker.slice(0, n))) {
        out = out.slice(0, out.length - n);
        break;
      }
    }
  }
  return out;
}

/** How a line reads as markdown: the quoted reply above the text. */
export function channelLineMarkdown(line: ChannelLine): string {
  const quote = line.quote ? `> ${line.quote}` : "";
  return [quote, line.text].filter(Boolean).join("\n\n");
}
