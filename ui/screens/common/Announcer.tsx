// What screen readers are told about things that happen away from the focus:
// a question that arrived, a reply that finished. Two visually hidden live
// regions that stay on the page (one polite, one urgent); each message is a
// node of its own, so the same words said twice are read twice.

import { create } from "zustand";

type Urgency = "polite" | "assertive";

interface Said {
  id: number;
  text: string;
}

const useAnnouncer = create<Record<Urgency, Said | null>>(() => ({ polite: null, assertive: null }));
let serial = 0;

export function announce(text: string, urgency: Urgency = "polite"): void {
  if (text.trim() === "") return;
  serial += 1;
  useAnnouncer.setState({ [urgency]: { id: serial, text } });
}

/** The last thing said at that urgency (for tests). */
export const lastAnnounced = (urgency: Urgency = "polite") => useAnnouncer.getState()[urgency]?.text ?? null;

export function Announcer() {
  const polite = useAnnouncer((s) => s.polite);
  const assertive = useAnnouncer((s) => s.assertive);
  return (
    <div className="visually-hidden" data-announcer>
      <div role="status" aria-live="polite">
        {polite && <p key={polite.id}>{polite.text}</p>}
      </div>
      <div role="alert" aria-live="assertive">
        {assertive && <p key={assertive.id}>{assertive.text}</p>}
      </div>
    </div>
  );
}
