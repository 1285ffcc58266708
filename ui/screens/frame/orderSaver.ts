// Saving the sidebar order to the daemon: a moment after the last change, and
// never the same order twice in a row.

import { useEffect, useRef } from "react";
import { api } from "../../core/api/catalogue";
import { tagged } from "../../core/log";

export const ORDER_SAVE_DELAY_MS = 350;

const log = tagged("Sidebar");

export interface OrderSaver {
  /** Remembers the order and sends it after the delay without further changes. */
  schedule(order: string[]): void;
  /** Sends a pending order now. */
  flush(): void;
}

/** A failed save is only logged: the order stays in the store and goes with the next change. */
export function createOrderSaver(send: (order: string[]) => Promise<unknown>, delayMs = ORDER_SAVE_DELAY_MS): OrderSaver {
  let pending: string[] | null = null;
  let lastSent: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const order = pending;
    pending = null;
    if (!order) return;
    const key = JSON.stringify(order);
    if (key === lastSent) return;
    lastSent = key;
    send(order).catch((err: unknown) => log.warn("saving the agent order failed:", err));
  };
  const schedule = (order: string[]) => {
    pending = order;
    if (timer) clearTimeout(timer);
    timer = setTimeout(flush, delayMs);
  };
  return { schedule, flush };
}

/** The sidebar's saver; a pending order is sent when the sidebar goes away. */
export function useOrderSaver(): OrderSaver["schedule"] {
  const saver = useRef<OrderSaver | null>(null);
  saver.current ??= createOrderSaver((order) => api.reorderAgents(order));
  useEffect(() => () => saver.current?.flush(), []);
  return saver.current.schedule;
}
