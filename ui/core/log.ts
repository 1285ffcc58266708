// Console lines with the bracketed component tag every part of the interface
// uses ("[useQuorConnection] …", "[persist] …"), so a log can be filtered by
// the part that wrote it.

export interface Log {
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

/** A logger whose lines begin with "[tag]". */
export function tagged(tag: string): Log {
  const prefix = `[${tag}]`;
  return {
    info: (...args) => console.info(prefix, ...args),
    warn: (...args) => console.warn(prefix, ...args),
    error: (...args) => console.error(prefix, ...args),
  };
}
