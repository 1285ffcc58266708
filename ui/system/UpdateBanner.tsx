// The update banner at the top of the main pane: a release ready to install
// (with "Restart to update" and "Later"), one this copy cannot install itself,
// or what the last installation came to. Not shown, and nothing asked, in a
// hosted workspace.

import { useCallback, useEffect, useState } from "react";
import { api } from "../core/api";
import { useIsHosted } from "../core/deployment";
import { useChatStore } from "../core/store";
import { BANNER_POLL_MS, bannerView, DISMISSED_KEY, OUTCOME_SEEN_KEY, readRemembered, remember } from "../core/update/banner";
import { updateFlow, useLatestUpdateState, useUpdateFlow } from "../core/update/useUpdateFlow";
import { SimulatedMark } from "./Simulated";
import { UpdateConfirm } from "./UpdateConfirm";
import "./updates.css";

function openSystemSettings() {
  const s = useChatStore.getState();
  s.setSettingsIntent({ tab: "system" });
  s.setSettingsOpen(true);
}

function readMemory() {
  return { dismissed: readRemembered(DISMISSED_KEY), outcomeSeen: readRemembered(OUTCOME_SEEN_KEY) };
}

export function UpdateBanner() {
  return useIsHosted() ? null : <ShownUpdateBanner />;
}

function ShownUpdateBanner() {
  const flow = useUpdateFlow();
  const state = useLatestUpdateState();
  const [memory, setMemory] = useState(readMemory);

  useEffect(() => {
    let alive = true;
    const poll = async () => {
      const next = await api.getTamselUpdate();
      if (!alive) return;
      updateFlow.publish(next);
      setMemory(readMemory());
    };
    void poll();
    const timer = setInterval(() => void poll(), BANNER_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);

  const dismiss = useCallback((key: string, value: string) => {
    remember(key, value);
    setMemory(readMemory());
  }, []);

  const view = bannerView(state, { ...memory, later: flow.later });
  const dialog = <UpdateConfirm flow={flow} />;
  const simulated = <SimulatedMark of={state} />;

  // While the flow runs the banner keeps saying where it is, whatever the state says meanwhile.
  const readyVersion = flow.running && flow.version ? flow.version : view.kind === "ready" ? view.version : null;
  if (readyVersion !== null) {
    return (
      <>
        <div className="banner banner-info sys-update-banner" data-update-banner="ready">
          <span className="banner-text" role={flow.label ? "status" : undefined}>
            {flow.label ?? `Tamsel ${readyVersion} is ready.`}
            {simulated}
            {flow.failure && (
              <span className="sys-update-failure" role="alert">
                {" "}
                {flow.failure}
              </span>
            )}
          </span>
          <button type="button" className="btn btn-sm btn-primary" disabled={flow.running} onClick={() => flow.start(readyVersion)} data-update-restart>
            {flow.running && <span className="spinner" />}
            Restart to update
          </button>
          {!flow.running && (
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => flow.postpone(readyVersion)} data-update-later>
              Later
            </button>
          )}
        </div>
        {dialog}
      </>
    );
  }

  if (view.kind === "outcome" || view.kind === "announce") {
    const text = view.kind === "outcome" ? view.text : `Tamsel ${view.version} is ready.`;
    return (
      <>
        <div className="banner banner-info sys-update-banner" data-update-banner={view.kind}>
          <span className="banner-text">
            {text}
            {view.kind === "announce" && simulated}
          </span>
          <button type="button" className="btn btn-sm" onClick={openSystemSettings} data-update-details>
            Details
          </button>
          <button
            type="button"
            className="icon-btn"
            aria-label="Dismiss"
            onClick={() => (view.kind === "outcome" ? dismiss(OUTCOME_SEEN_KEY, view.key) : dismiss(DISMISSED_KEY, view.version))}
            data-update-dismiss
          >
            ×
          </button>
        </div>
        {view.kind === "outcome" && dialog}
      </>
    );
  }
  return dialog;
}
