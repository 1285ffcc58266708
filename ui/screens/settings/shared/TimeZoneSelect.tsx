// The time zone choice of the heartbeat and the nightly reflection: every
// zone the runtime knows (the stored one first when the list lacks it), and
// "Use my time zone" when the user's own zone is another.

import { useId, useMemo } from "react";
import { getUserTimeZone } from "../../../core/connection/helpers";
import { knownZones, zoneChoices } from "../../../core/settings/timeZones";

export function TimeZoneSelect({ value, onChange, role }: { value: string; onChange: (zone: string) => void; role: string }) {
  const id = useId();
  const mine = getUserTimeZone();
  const zones = useMemo(() => zoneChoices(knownZones(), [value], ["America/Mexico_City"]), [value]);
  return (
    <div className="st-field" data-setting={role}>
      <label htmlFor={id} className="field-label">
        Time zone
      </label>
      <div className="st-row">
        <select id={id} className="input st-select" value={value} onChange={(e) => onChange(e.target.value)}>
          {zones.map((z) => (
            <option key={z} value={z}>
              {z}
            </option>
          ))}
        </select>
        {mine !== value && (
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => onChange(mine)}>
            Use my time zone ({mine})
          </button>
        )}
      </div>
    </div>
  );
}
