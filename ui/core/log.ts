// Console lines with the bracketed component tag every part of the interface
// uses ("[useQuorConnection] …", "[persist] …"), so a log can be filtered by
// the part that wrote it.

export interface Log {
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

/** Where the lines go: the console, or a test's own sink with only the methods it needs. */
export type LogSink = Partial<Log>;

/** A logger whose lines begin with "[tag]". */
export function tagged(tag: string, sink: LogSink = console): Log {
  const prefix = `[${tag}]`;
  // The sink's method is looked up at each line, so a console method replaced
  // later (a test's spy) still receives it.
  return {
    info: (...args) => sink.info?.(prefix, ...args),
    warn: (...args) => sink.warn?.(prefix, ...args),
    error: (...args) => sink.error?.(prefix, ...args),
  };
}
