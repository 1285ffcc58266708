// The settings this installation keeps but does not act on, as the daemon
// lists them (its one table), each with the line a screen shows beside it.
// Asked once and shared by every screen; a failed request is asked again by
// the next screen that needs it, and until it answers no line is shown.

import { useEffect, useState } from "react";
import { api } from "../api";
import { isObject } from "../guards";
import { tagged } from "../log";

export type NotEnforced = Readonly<Record<string, string>>;

const log = tagged("notEnforced");
const NONE: NotEnforced = Object.freeze({});
let known: NotEnforced | null = null;
let asking: Promise<NotEnforced> | null = null;

/** The daemon's table, keeping only entries that are lines of text. */
export function readNotEnforced(reply: unknown): NotEnforced {
  const settings = isObject(reply) && isObject(reply.settings) ? reply.settings : {};
  return Object.freeze(Object.fromEntries(Object.entries(settings).filter((e): e is [string, string] => typeof e[1] === "string" && e[1].trim() !== "")));
}

export function loadNotEnforced(): Promise<NotEnforced> {
  if (known) return Promise.resolve(known);
  asking ??= api.getNotEnforced().then(
    (reply) => (known = readNotEnforced(reply)),
    (err: unknown) => {
      log.warn("could not load the settings this installation does not act on:", err);
      asking = null;
      return NONE;
    },
  );
  return asking;
}

/** Forgets the table (tests; a daemon that was replaced). */
export function resetNotEnforced(): void {
  known = null;
  asking = null;
}

/** The table, once the daemon has said it (empty before). */
export function useNotEnforced(): NotEnforced {
  const [table, setTable] = useState<NotEnforced>(() => known ?? NONE);
  useEffect(() => {
    let alive = true;
    void loadNotEnforced().then((t) => alive && setTable(t));
    return () => {
      alive = false;
    };
  }, []);
  return table;
}
