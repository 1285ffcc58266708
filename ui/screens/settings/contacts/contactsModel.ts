// The remote-contacts state as the tab reads it, and the choices of its
// contact select (contacts and counterparts of exchanges). Pure.

import { isObject } from "../../../core/guards";
import { CONTACT_STATE, groupedNumber } from "../../../core/settings/connections";

export interface Contact {
  number: string;
  name: string | null;
  status: string;
}

export interface Exchange {
  id: string;
  sender: string;
  recipient: string;
  senderNumber: string | null;
  recipientNumber: string | null;
  question: string;
  reply: string | null;
  status: string;
}

export interface ContactsState {
  configured: boolean;
  card: { name: string; number: string } | null;
  context: string;
  contacts: Contact[];
  exchanges: Exchange[];
}

const s = (v: unknown) => (typeof v === "string" ? v : "");
const sOrNull = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function readContacts(value: unknown): ContactsState {
  const r = isObject(value) ? value : {};
  const card = isObject(r.card) && typeof r.card.number === "string" ? { name: s(r.card.name), number: r.card.number } : null;
  return {
    configured: r.configured !== false,
    card,
    context: s(r.context),
    contacts: (Array.isArray(r.contacts) ? r.contacts : []).filter(isObject).flatMap((c) => (typeof c.number === "string" ? [{ number: c.number, name: sOrNull(c.name), status: s(c.status) }] : [])),
    exchanges: (Array.isArray(r.exchanges) ? r.exchanges : []).filter(isObject).map((e, i) => ({
      id: typeof e.id === "string" ? e.id : `x${i}`,
      sender: s(e.sender),
      recipient: s(e.recipient),
      senderNumber: sOrNull(e.sender_number),
      recipientNumber: sOrNull(e.recipient_number),
      question: s(e.question),
      reply: sOrNull(e.reply),
      status: s(e.status),
    })),
  };
}

/** The number of the other party of an exchange. */
export function counterpart(e: Exchange, own: string | null): string | null {
  const other = e.senderNumber === own ? e.recipientNumber : e.senderNumber;
  return other ?? null;
}

export interface ContactChoice {
  number: string;
  label: string;
  status: string;
}

/** Every contact, then every counterpart of an exchange that is no longer one ("Disconnected"). */
export function contactChoices(state: ContactsState): ContactChoice[] {
  const own = state.card?.number ?? null;
  const out: ContactChoice[] = state.contacts.map((c) => ({
    number: c.number,
    label: `${c.name ? `${c.name} · ${groupedNumber(c.number)}` : groupedNumber(c.number)} — ${CONTACT_STATE[c.status] ?? c.status}`,
    status: c.status,
  }));
  for (const e of state.exchanges) {
    const other = counterpart(e, own);
    if (other === null || out.some((c) => c.number === other)) continue;
    const name = e.senderNumber === other ? e.sender : e.recipient;
    out.push({ number: other, label: `${name && name !== other ? `${name} · ${groupedNumber(other)}` : groupedNumber(other)} — Disconnected`, status: "disconnected" });
  }
  return out;
}

export function incomingLabel(state: ContactsState): string {
  const n = state.contacts.filter((c) => c.status === "incoming").length;
  return n === 0 ? "Contact" : `Contact (${n} incoming ${n === 1 ? "request" : "requests"})`;
}
