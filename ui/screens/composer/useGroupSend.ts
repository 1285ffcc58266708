// Sending from the box under a group's room: text only, to the room. A send
// that fails puts the text back and says why.

import { useRef, useState } from "react";
import { groupSendFailure, mergeReturnedText } from "../../core/composer/send";
import type { ComposerBox, ComposerSending } from "./useComposerBox";

export interface GroupSendOptions {
  /** Posts the text to the group's room. */
  send: (text: string) => unknown;
  /** Stops the turns in flight in the group. */
  onStop: () => unknown;
  /** Turns are in flight. */
  generating: boolean;
}

export function useGroupSend(box: ComposerBox, o: GroupSendOptions): ComposerSending {
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  const send = async (text: string) => {
    if (text.trim() === "" || busyRef.current) return;
    box.setError(null);
    busyRef.current = true;
    setBusy(true);
    box.setText("", { start: 0, end: 0 });
    let failure: string | null = null;
    try {
      await o.send(text);
    } catch (err) {
      failure = groupSendFailure(err);
    }
    busyRef.current = false;
    if (!box.isMounted()) return;
    setBusy(false);
    if (failure) {
      const merged = mergeReturnedText(text, box.current());
      box.setText(merged, { start: merged.length, end: merged.length });
      box.setError(failure);
    }
  };

  const stop = () => void o.onStop();

  return {
    send: (text) => void send(text),
    runCommand: (row) => {
      if (row.command !== "/stop") return;
      box.setText("", { start: 0, end: 0 });
      stop();
    },
    stop,
    busy,
    uploading: false,
    canSend: box.text.trim() !== "" && !busy,
    showStop: busy || o.generating,
    steering: false,
  };
}
