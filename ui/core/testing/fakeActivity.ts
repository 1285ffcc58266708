// A window whose focus the test moves: `set(false)` puts it in the background.

import type { WindowActivity } from "../windowActivity";

export interface FakeActivity extends WindowActivity {
  set(active: boolean): void;
  listeners(): number;
}

export function fakeActivity(active = true): FakeActivity {
  const listeners = new Set<() => void>();
  return {
    isActive: () => active,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next) {
      if (next === active) return;
      active = next;
      for (const listener of [...listeners]) listener();
    },
    listeners: () => listeners.size,
  };
}
