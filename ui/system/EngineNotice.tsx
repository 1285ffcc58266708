// What the running app shows while its engine (the daemon) is away: a calm
// notice atop the main pane while it is being restarted or cannot be reached,
// and the recovery screen over the whole window once the shell has given up.
// Both sit over the app rather than in its place, so whatever the user has
// typed, drafted or staged stays where it was.

import { daemonHealth, RESTARTING_NOTICE, UNREACHABLE_NOTICE, useDaemonState } from "../core/daemonHealth";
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
  return (
    <div className="recovery-over-window" data-recovery-over-window role="dialog" aria-modal="true" aria-label="Tamsel's engine stopped">
      <RecoveryScreen health={state.health} onRetry={() => daemonHealth.retry()} />
    </div>
  );
}
