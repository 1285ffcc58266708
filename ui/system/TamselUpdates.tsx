// Tamsel's own updates in "Updates": where things stand, "Check for
// updates", "Restart to update" when a release is ready, why it is not when it
// is not, what the last installation came to, and automatic checking.

import { useEffect, useState } from "react";
import { api } from "../core/api";
import { openExternalUrl } from "../core/bridge";
import {
  isReadyToInstall,
  lastCheckedLine,
  latestOf,
  notReadyLine,
  outcomeText,
  retryVersion,
  statusLine,
  webAddress,
} from "../core/update/state";
import { updateFlow, useLatestUpdateState, useUpdateFlow } from "../core/update/useUpdateFlow";
import { SimulatedMark } from "./Simulated";
import { UpdateConfirm } from "./UpdateConfirm";
import "./updates.css";

export function TamselUpdates() {
  const flow = useUpdateFlow();
  const state = useLatestUpdateState();
  const [loading, setLoading] = useState(true);
  const [checking, setChecking] = useState(false);
  const [checkFailed, setCheckFailed] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [retryFailed, setRetryFailed] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let alive = true;
    void api.getTamselUpdate().then((next) => {
      if (!alive) return;
      updateFlow.publish(next);
      setLoading(false);
    });
    return () => {
      alive = false;
    };
  }, []);

  const check = async () => {
    setChecking(true);
    const next = await api.checkTamselUpdate();
    updateFlow.publish(next);
    setCheckFailed(next === null);
    setChecking(false);
  };

  const retry = async (version: string) => {
    setRetrying(true);
    setRetryFailed(false);
    const next = await api.retryTamselUpdate(version);
    updateFlow.publish(next);
    setRetryFailed(next === null);
    setRetrying(false);
  };

  const setAutomatic = async (on: boolean) => {
    setSaving(true);
    updateFlow.publish(await api.setTamselUpdateCheck(on));
    setSaving(false);
  };

  const checkButton = (
    <button type="button" className="btn btn-sm" disabled={checking || loading} onClick={() => void check()} data-update-check>
      {checking && <span className="spinner" />}
      {checking ? "Checking…" : "Check for updates"}
    </button>
  );

  if (loading) {
    return (
      <div className="sys-block" data-tamsel-updates="loading">
        <h4 className="sys-block-title">Tamsel</h4>
        <div className="st-row">{checkButton}</div>
      </div>
    );
  }

  const shown = checkFailed ? null : state;
  const status = statusLine(shown);
  const notes = webAddress(shown?.notes_url);
  const ready = isReadyToInstall(shown);
  const latest = latestOf(shown);
  const outcome = outcomeText(shown);
  const retryable = retryVersion(shown);
  const explanation = ready ? null : notReadyLine(shown);

  return (
    <div className="sys-block" data-tamsel-updates="loaded">
      <h4 className="sys-block-title">Tamsel</h4>
      <p className={`sys-update-status${status.highlight ? " is-available" : ""}`} data-update-status>
        {status.text}
        <SimulatedMark of={shown} />
        {notes && (
          <>
            {" "}
            <a
              href={notes}
              className="sys-update-notes"
              onClick={(e) => {
                e.preventDefault();
                void openExternalUrl(notes);
              }}
              data-update-notes
            >
              What's new
            </a>
          </>
        )}
      </p>
      {((ready && latest) || flow.running) && (
        <div className="st-row">
          <button
            type="button"
            className="btn btn-sm btn-primary"
            disabled={flow.running || !latest}
            onClick={() => latest && flow.start(latest)}
            data-update-restart
          >
            {flow.running && <span className="spinner" />}
            Restart to update
          </button>
          {flow.label && (
            <span className="st-status" role="status" data-update-phase>
              {flow.label}
            </span>
          )}
        </div>
      )}
      {flow.failure && (
        <p className="st-status is-error" role="alert" data-update-failure>
          {flow.failure}
        </p>
      )}
      {explanation && (
        <p className="st-hint" data-update-explanation>
          {explanation}
        </p>
      )}
      {outcome && (
        <p className="st-hint" data-update-outcome>
          {outcome}
        </p>
      )}
      {retryable && (
        <div className="st-row">
          <button type="button" className="btn btn-sm" disabled={retrying} onClick={() => void retry(retryable)} data-update-retry>
            {retrying && <span className="spinner" />}
            Try again
          </button>
          {retryFailed && (
            <span className="st-status is-error" role="alert">
              Couldn't start the download. Try again in a moment.
            </span>
          )}
        </div>
      )}
      {state && (
        <>
          <p className="st-hint" data-update-checked>
            {lastCheckedLine(state)}
          </p>
          <label className="sys-update-auto">
            <input type="checkbox" checked={state.check === true} disabled={saving} onChange={(e) => void setAutomatic(e.target.checked)} data-update-auto />
            <span>Check for updates automatically</span>
          </label>
        </>
      )}
      <div className="st-row">{checkButton}</div>
      <UpdateConfirm flow={flow} />
    </div>
  );
}
