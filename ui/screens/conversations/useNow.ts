// The time, re-read every so often so ages, countdowns and elapsed times move
// on by themselves; it stands still while `running` is false.

import { useEffect, useState } from "react";

export function useNow(intervalMs: number, running = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs, running]);
  return now;
}
