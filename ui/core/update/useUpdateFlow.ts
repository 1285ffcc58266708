// The page's update flow, wired to the daemon and the shell, and the handle
// each screen that offers the update holds with its own identity.

import { useEffect, useRef } from "react";
import { useStore } from "zustand";
import { agentDisplayName } from "../agentOrder";
import { api } from "../api";
import { invoke, isDesktopShell } from "../bridge";
import { useChatStore } from "../store";
import { createUpdateFlow, PHASE_LABELS, RUNNING_PHASES, type UpdateFlow, type UpdatePhase } from "./flow";

export const updateFlow: UpdateFlow = createUpdateFlow({
  prepare: (version, anyway) => api.prepareTamselUpdate(version, anyway),
  getState: () => api.getTamselUpdate(),
  install: (version) => api.installTamselUpdate(version),
  cancelJob: () => api.cancelTamselUpdateJob(),
  inShell: isDesktopShell,
  shellInstall: (version) => invoke("install_update", { version }),
  displayName: (slug) => agentDisplayName(useChatStore.getState(), slug) || slug,
});

export interface UpdateFlowHandle {
  phase: UpdatePhase;
  running: boolean;
  label: string | null;
  /** The version being installed. */
  version: string | null;
  failure: string | null;
  later: string | null;
  /** The confirmation is this screen's to show. */
  dialogOpen: boolean;
  busyNames: string[];
  start(version: string): void;
  postpone(version: string): void;
  restartAnyway(): void;
  notNow(): void;
}

let owners = 0;

export function useUpdateFlow(flow: UpdateFlow = updateFlow): UpdateFlowHandle {
  const owner = useRef<string>("");
  if (owner.current === "") owner.current = `update-owner-${++owners}`;
  const record = useStore(flow.store);

  // A screen that goes away with its question open answers "Not now" for the user.
  useEffect(() => flow.attach(owner.current), [flow]);

  const me = owner.current;
  return {
    phase: record.phase,
    running: RUNNING_PHASES.has(record.phase),
    label: PHASE_LABELS[record.phase] ?? null,
    version: record.version,
    failure: record.phase === "failed" ? record.failure : null,
    later: record.later,
    dialogOpen: record.phase === "confirming" && record.owner === me,
    busyNames: record.busyNames,
    start: (version) => void flow.start(me, version),
    postpone: (version) => flow.postpone(version),
    restartAnyway: () => void flow.restartAnyway(),
    notNow: () => flow.notNow(),
  };
}

/** The newest update state anything on the page received. */
export function useLatestUpdateState(flow: UpdateFlow = updateFlow) {
  return useStore(flow.store, (s) => s.latest);
}
