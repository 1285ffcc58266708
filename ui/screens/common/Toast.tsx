// The toast: one short message at the bottom right that goes away by itself.

import { useEffect } from "react";
import { create } from "zustand";
import { announce } from "./Announcer";
import { CloseIcon } from "./icons";

export const TOAST_MS = 4500;

interface ToastState {
  message: string | null;
  /** Bumped on every show, so the same text shown twice restarts the timer. */
  serial: number;
  showToast(message: string): void;
  dismissToast(): void;
}

export const useToast = create<ToastState>((set) => ({
  message: null,
  serial: 0,
  showToast: (message) => set((s) => ({ message, serial: s.serial + 1 })),
  dismissToast: () => set({ message: null }),
}));

export function showToast(message: string): void {
  useToast.getState().showToast(message);
}

export function Toast() {
  const message = useToast((s) => s.message);
  const serial = useToast((s) => s.serial);
  const dismiss = useToast((s) => s.dismissToast);

  useEffect(() => {
    if (message === null) return;
    // Said through the page's announcer: a live region made with the message would not be read.
    announce(message);
    const timer = setTimeout(dismiss, TOAST_MS);
    return () => clearTimeout(timer);
  }, [message, serial, dismiss]);

  if (message === null) return null;
  return (
    <div className="toast" data-toast key={serial}>
      <span className="toast-text">{message}</span>
      <button type="button" className="icon-btn toast-close" aria-label="Dismiss" onClick={dismiss}>
        <CloseIcon size={14} />
      </button>
    </div>
  );
}
