// The root screen: loads the saved state, waits for the daemon, and then shows
// the recovery screen, the first-run empty state or the main screen. Should the
// daemon be lost for good later on, the recovery screen comes over the window
// while the screen underneath keeps everything the user had on it.

import { useCallback, useEffect, useState } from "react";
import { api, backendHealth, getToken } from "../../core/api";
import type { BackendHealth } from "../../core/api";
import { useDeploymentStore } from "../../core/deployment";
import { loadChatStore, useChatStore } from "../../core/store";
import { EngineRecoveryOverlay } from "../../system/EngineNotice";
import { RecoveryScreen } from "../../system/RecoveryScreen";
import { applyAppearance } from "../theme/appearance";
import { Onboarding } from "../onboarding/Onboarding";
import { MainScreen } from "./MainScreen";
import { StartingScreen } from "./StartingScreen";
import { runStartup, StartupCancelled, type HealthRecord } from "./startup";
import { tagged } from "../../core/log";

const log = tagged("RootScreen");

type RootState =
  | { kind: "loading" }
  | { kind: "backend-failed"; health: HealthRecord | null }
  | { kind: "onboarding" }
  | { kind: "chat" };

/** Applies the stored appearance once the store is loaded, and again whenever it changes. */
function useAppearance(ready: boolean): void {
  const appearance = useChatStore((s) => s.appearance);
  useEffect(() => {
    if (!ready) return;
    return applyAppearance(appearance);
  }, [ready, appearance]);
}

export function RootScreen() {
  const [state, setState] = useState<RootState>({ kind: "loading" });
  const [storeReady, setStoreReady] = useState(false);
  const [series, setSeries] = useState(0);

  useEffect(() => {
    let live = true;
    void loadChatStore().then(() => {
      if (live) setStoreReady(true);
    });
    return () => {
      live = false;
    };
  }, []);

  useAppearance(storeReady);

  // The daemon is asked while the saved state loads; what comes next waits for both.
  useEffect(() => {
    const ctl = new AbortController();
    // The daemon's token is asked for beside the health: the reads that follow need it, and the
    // shell answers both at once instead of one after the other.
    void getToken();
    const startup = runStartup(
      {
        backendHealth: () => backendHealth(),
        getDiagnostics: () => api.getDiagnostics(),
        listAgents: () => api.listAgents(),
      },
      { signal: ctl.signal, log },
    );
    Promise.all([startup, loadChatStore()]).then(
      ([outcome]) => {
        if (ctl.signal.aborted) return;
        if (outcome.kind === "backend-failed") {
          setState({ kind: "backend-failed", health: outcome.health });
          return;
        }
        useDeploymentStore.getState().update(outcome.diagnostics);
        setState({ kind: outcome.agents.length > 0 ? "chat" : "onboarding" });
      },
      (err: unknown) => {
        if (!(err instanceof StartupCancelled)) log.error("start-up failed:", err);
      },
    );
    return () => ctl.abort();
  }, [series]);

  const retry = useCallback(() => {
    setState({ kind: "loading" });
    setSeries((n) => n + 1);
  }, []);

  const firstAgentCreated = useCallback((slug: string) => {
    useChatStore.getState().setActiveAgent(slug);
    setState({ kind: "chat" });
  }, []);

  switch (state.kind) {
    case "loading":
      return <StartingScreen />;
    case "backend-failed":
      return <RecoveryScreen health={state.health as BackendHealth | null} onRetry={retry} />;
    case "onboarding":
      return (
        <>
          <Onboarding onComplete={firstAgentCreated} />
          <EngineRecoveryOverlay />
        </>
      );
    case "chat":
      return (
        <>
          <MainScreen />
          <EngineRecoveryOverlay />
        </>
      );
  }
}
