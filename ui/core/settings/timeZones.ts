// The time zones the settings screens offer. Pure.

/** Offered when the runtime cannot list its zones. */
export const FALLBACK_ZONES: readonly string[] = [
  "America/Mexico_City",
  "America/Monterrey",
  "America/Bogota",
  "America/Lima",
  "America/Santiago",
  "America/Sao_Paulo",
  "America/Argentina/Buenos_Aires",
  "America/New_York",
  "America/Chicago",
  "America/Denver",
  "America/Los_Angeles",
  "Europe/London",
  "Europe/Madrid",
  "Europe/Berlin",
  "Asia/Kolkata",
  "Asia/Tokyo",
];

/** Every zone the runtime knows, else the fallback list. */
export function knownZones(): string[] {
  try {
    const list = (Intl as unknown as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.("timeZone");
    if (Array.isArray(list) && list.length > 0) return list;
  } catch {
    // An older runtime: the fallback list below.
  }
  return [...FALLBACK_ZONES];
}

/** The zones of a select: `first` (a stored zone the list lacks) ahead, `always` present, no repeats. */
export function zoneChoices(known: readonly string[], first: readonly string[], always: readonly string[] = []): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const add = (z: string) => {
    if (z && !seen.has(z)) {
      seen.add(z);
      out.push(z);
    }
  };
  first.filter((z) => !known.includes(z)).forEach(add);
  known.forEach(add);
  always.forEach(add);
  return out;
}
