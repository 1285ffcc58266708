// The forge as the creation screens use it: the work is bounded in time, so a
// daemon that never answers cools the forge with an error, and the user can
// cancel while the forge holds.

import { useCallback, useEffect, useRef, useState } from "react";
import { boundedWork, FORGE_HOLD_LIMIT_MS, type BoundedWork } from "../../core/agentCreation";
import Forge from "../avatar/Forge";

export interface ForgeRun<T> {
  run: BoundedWork<T> | null;
  start: (work: Promise<T>) => BoundedWork<T>;
  cancel: () => void;
  clear: () => void;
}

export function useForgeRun<T>(limitMs: number = FORGE_HOLD_LIMIT_MS, timeoutHint?: string): ForgeRun<T> {
  const [run, setRun] = useState<BoundedWork<T> | null>(null);
  const current = useRef<BoundedWork<T> | null>(null);
  const start = useCallback(
    (work: Promise<T>) => {
      const bounded = boundedWork(work, limitMs, timeoutHint);
      current.current = bounded;
      setRun(bounded);
      return bounded;
    },
    [limitMs, timeoutHint],
  );
  const cancel = useCallback(() => current.current?.cancel(), []);
  const clear = useCallback(() => {
    current.current = null;
    setRun(null);
  }, []);
  // Leaving the screen stops the clock; the work itself goes on.
  useEffect(() => () => current.current?.cancel(), []);
  return { run, start, cancel, clear };
}

export function ForgeStage<T>({
  emoji,
  slug,
  run,
  onRevealed,
  onCooled,
  height = 260,
}: {
  emoji: string;
  slug: string;
  run: BoundedWork<T> | null;
  onRevealed: (result: T) => void;
  onCooled: (error: unknown) => void;
  height?: number;
}) {
  return (
    <div className="ob-forge" data-forge-stage>
      <Forge<T> emoji={emoji} slug={slug} work={run?.promise ?? null} onRevealed={onRevealed} onCooled={onCooled} height={height} />
    </div>
  );
}
