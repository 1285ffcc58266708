// The whole-window screen shown when the local engine did not start: the
// shell's failure text, the engine's last error output, and Retry.

import { useRef, useState } from "react";
import { restartBackend } from "../core/api";
import type { BackendHealth } from "../core/api";
import { openExternalUrl } from "../core/bridge";

export const TROUBLESHOOTING_URL = "https://tamsel.app/help/troubleshooting";

export interface RecoveryScreenProps {
  health: BackendHealth | { status: string; error: string | null; log_tail: string[] } | null;
  onRetry: () => void;
  /** The shell's restart cycle; replaceable in tests. */
  restart?: () => Promise<unknown>;
  /** The page's main landmark (shown alone); not when it is a dialog over the app, which has its own. */
  landmark?: boolean;
}

export function RecoveryScreen({ health, onRetry, restart = restartBackend, landmark = true }: RecoveryScreenProps) {
  const [retrying, setRetrying] = useState(false);
  const running = useRef(false);
  const error = health?.error ?? null;
  const tail = health?.log_tail ?? [];

  const retry = async () => {
    if (running.current) return;
    running.current = true;
    setRetrying(true);
    try {
      await restart();
    } catch {
      // The next health queries of the root screen report what happened.
    } finally {
      running.current = false;
      setRetrying(false);
      onRetry();
    }
  };

  const Landmark = landmark ? "main" : "div";
  return (
    <Landmark className="recovery" data-recovery-screen>
      <div className="recovery-card">
        <div className="recovery-glyph" aria-hidden="true">
          <svg width="44" height="44" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round">
            <path d="M12 3.8l9 15.6H3z" />
            <path d="M12 10v4.2" />
            <path d="M12 17.3h.01" />
          </svg>
        </div>
        <h1 className="recovery-title">Tamsel's engine didn't start</h1>
        <p className="recovery-text">
          The local backend that powers Tamsel failed to start, so the app can't connect. You can retry launching it
          below, or check the troubleshooting guide if it keeps happening.
        </p>
        {error && (
          <div className="recovery-error" data-recovery-error>
            {error}
          </div>
        )}
        {tail.length > 0 && (
          <pre className="recovery-tail" data-recovery-tail>
            {tail.join("\n")}
          </pre>
        )}
        <div className="recovery-actions">
          <button type="button" className="btn btn-primary btn-lg" disabled={retrying} onClick={() => void retry()} data-retry>
            {retrying && <span className="spinner" />}
            {retrying ? "Retrying…" : "Retry"}
          </button>
          <a
            className="btn btn-ghost btn-lg"
            href={TROUBLESHOOTING_URL}
            onClick={(e) => {
              e.preventDefault();
              void openExternalUrl(TROUBLESHOOTING_URL);
            }}
          >
            Troubleshooting
          </a>
        </div>
      </div>
    </Landmark>
  );
}
