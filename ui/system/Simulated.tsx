// The one rule for what this computer can only play: a record the daemon
// marks `simulated: true` (a sign-in, an account, an install, a release, a
// connected app that no real service stands behind) shows the small
// "simulated" tag beside it wherever the interface shows it. Every screen
// asks here, so they all say it alike.

import { isObject } from "../core/guards";
import "./simulated.css";

/** Whether the daemon marked a reply (or one entry of it) as played rather than real. */
export function isSimulated(record: unknown): boolean {
  return isObject(record) && record.simulated === true;
}

/** For a name where only text fits (an option of a select): " (simulated)", or nothing for a real one. */
export function simulatedSuffix(record: unknown): string {
  return isSimulated(record) ? " (simulated)" : "";
}

/** The tag itself. */
export function SimulatedTag() {
  return (
    <span className="sys-simulated" data-simulated title="Played by the stand-in service: nothing real is behind it.">
      simulated
    </span>
  );
}

/** The tag beside `record` when the daemon marked it simulated; nothing for a real one. */
export function SimulatedMark({ of }: { of: unknown }) {
  return isSimulated(of) ? <SimulatedTag /> : null;
}
