// What the running app shows while its engine (the daemon) is away: a calm
// notice atop the main pane while it is being restarted or cannot be reached,
// and the recovery screen over the whole window once the shell has given up.
// Both sit over the app rather than in its place, so whatever the user has
// typed, drafted or staged stays where it was.

import { useEffect, useRef } from "react";
import type { BackendHealth } from "../core/api";
import { daemonHealth, RESTARTING_NOTICE, UNREACHABLE_NOTICE, useDaemonState } from "../core/daemonHealth";
import { useDialogFocus } from "../screens/common/dialogFocus";
import { RecoveryScreen } from "./RecoveryScreen";
import "./engine.css";

export function EngineNotice() {
  const state = useDaemonState();
  if (state.kind !== "restarting" && state.kind !== "unreachable") return null;
  const restarting = state.kind === "restarting";
  return (
    <div className={`banner ${restarting ? "banner-info" : "banner-warning"}`} data-engine-notice={state.kind} role="status">
      <span className="spinner" />
      <span className="banner-text">{restarting ? RESTARTING_NOTICE : UNREACHABLE_NOTICE}</span>
    </div>
  );
}

export function EngineRecoveryOverlay() {
  const state = useDaemonState();
  if (state.kind !== "failed") return null;
  return <RecoveryOverWindow health={state.health} />;
}

/**
 * A modal in earnest: the keyboard goes to Retry and stays in the screen (the
 * app behind it cannot work without its engine), and Escape does not close
 * it. When the engine is back the focus returns to where it was.
 */
function RecoveryOverWindow({ health }: { health: BackendHealth }) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogFocus(ref);
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>("[data-retry]")?.focus();
  }, []);
  return (
    <div ref={ref} className="recovery-over-window" data-recovery-over-window role="dialog" aria-modal="true" aria-label="Tamsel's engine stopped">
      <RecoveryScreen health={health} onRetry={() => daemonHealth.retry()} landmark={false} />
    </div>
  );
}
