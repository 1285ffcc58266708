// Copying text to the clipboard, with an honest answer: the web view may have
// no asynchronous clipboard (pages of a custom scheme are not always a secure
// context) or may refuse the write, and a failed copy must never read "Copied".

import { useCallback, useEffect, useRef, useState } from "react";
import { tagged } from "../../core/log";

const log = tagged("clipboard");

function copyThroughSelection(text: string): boolean {
  if (typeof document === "undefined" || !document.body) return false;
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.top = "-1000px";
  area.style.opacity = "0";
  document.body.appendChild(area);
  const previous = document.activeElement as HTMLElement | null;
  try {
    area.select();
    return typeof document.execCommand === "function" && document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
    previous?.focus?.();
  }
}

/** Resolves true only when the text reached the clipboard. */
export async function copyText(text: string): Promise<boolean> {
  const clip = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (clip && typeof clip.writeText === "function") {
    try {
      await clip.writeText(text);
      return true;
    } catch (err) {
      log.warn("write refused, trying the selection copy:", err);
    }
  }
  return copyThroughSelection(text);
}

export type CopyState = "idle" | "copied" | "failed";

export const COPY_FEEDBACK_MS = 1500;

/** A copy action whose state reads back to idle 1500 ms after each attempt. */
export function useCopyAction(): [CopyState, (text: string) => Promise<void>] {
  const [state, setState] = useState<CopyState>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const copy = useCallback(async (text: string) => {
    const ok = await copyText(text);
    if (!live.current) return;
    setState(ok ? "copied" : "failed");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      if (live.current) setState("idle");
    }, COPY_FEEDBACK_MS);
  }, []);

  return [state, copy];
}
