// A section's conversation with the daemon lives exactly as long as the
// section is shown: made once, opened on mount, closed (its late answers
// voided, its polling stopped) on unmount.

import { useEffect, useRef } from "react";

export interface OpenableSession {
  open(): void;
  close(): void;
}

export function useOpenSession<S extends OpenableSession>(create: () => S): S {
  const session = useRef<S | null>(null);
  if (session.current === null) session.current = create();
  useEffect(() => {
    const s = session.current!;
    s.open();
    return () => s.close();
  }, []);
  return session.current;
}
