// The calm line beside a setting this installation keeps but does not act on.
// Its words are the daemon's (one table for every screen); a setting the
// daemon does not list shows nothing.

import { useNotEnforced } from "../../../core/settings/notEnforced";

export function NotEnforced({ setting }: { setting: string }) {
  const note = useNotEnforced()[setting];
  if (!note) return null;
  return (
    <p className="st-not-enforced" data-not-enforced={setting}>
      {note}
    </p>
  );
}
