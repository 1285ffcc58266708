// The WhatsApp sidecar: its status (polled every two seconds while shown), the
// pairing QR, re-linking, the CRM capture line and the card that launches it
// by hand. The command quotes every value for the shell.

import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText } from "../../../core/api";
import { sidecarLaunchCommand } from "../../../core/settings/shellCommands";
import { crmLine, readSidecar, sidecarChip, type SidecarStatus } from "../../../core/settings/whatsapp";
import { CommandBlock } from "../shared/CommandBlock";
import { usePoll } from "../shared/usePoll";

export const SIDECAR_POLL_MS = 2_000;

const SCAN_WARNING = "Baileys is an unofficial client and the scanning number can be banned.";

function LaunchCard({ repoPath, webhookPort, sidecarUrl }: { repoPath: string | null; webhookPort: number | null; sidecarUrl: string }) {
  const card = sidecarLaunchCommand(repoPath, webhookPort, sidecarUrl);
  return (
    <div className="st-card-block" data-sidecar-launch>
      <h5 className="st-field-title">Launch the sidecar</h5>
      <CommandBlock command={card.command} role="sidecar-launch" />
      {card.portMissing && (
        <p className="st-warning">
          sidecar_url has no usable port, so QUOR_SIDECAR_PORT above is a placeholder, not a real value — fix sidecar_url before running this command, or the sidecar will start on the wrong port and the agent will silently fail to reach it.
        </p>
      )}
      {card.repoMissing && (
        <p className="st-hint">
          Running it yourself needs a source checkout — point the cd line at your clone of the repo. (The app-managed sidecar ships inside the app; this manual path doesn't use it.)
        </p>
      )}
      <p className="st-hint">Scan the QR it prints from a dedicated WhatsApp account — not your personal number. {SCAN_WARNING}</p>
    </div>
  );
}

interface Props {
  agentId: string;
  repoPath: string | null;
  webhookPort: number | null;
  sidecarUrl: string;
}

export function SidecarBlock({ agentId, repoPath, webhookPort, sidecarUrl }: Props) {
  const [status, setStatus] = useState<SidecarStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [relinking, setRelinking] = useState(false);
  const serial = useRef(0);

  const load = useCallback(async () => {
    const mine = ++serial.current;
    try {
      const next = readSidecar(await api.getWhatsAppSidecar(agentId));
      // A reply that comes back after a newer one was asked for is dropped.
      if (mine !== serial.current) return;
      setStatus(next);
      setError(null);
    } catch (err) {
      if (mine === serial.current) setError(errorText(err));
    }
  }, [agentId]);

  useEffect(() => {
    void load();
  }, [load]);
  usePoll(load, SIDECAR_POLL_MS, { active: true });

  const relink = async () => {
    setRelinking(true);
    setConfirming(false);
    try {
      serial.current++;
      setStatus(readSidecar(await api.relinkWhatsAppSidecar(agentId)));
      setError(null);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setRelinking(false);
    }
  };

  if (!status) return <p className="st-muted">{error ?? "Checking sidecar status…"}</p>;

  const crm = <p className="st-muted" data-crm-line>{crmLine(status.crm)}</p>;
  if (status.state === "not_configured" || status.state === "no_runtime") {
    return (
      <div className="st-subsection" data-sidecar={status.state}>
        {status.state === "no_runtime" && status.lastError && <p className="st-warning">{status.lastError}</p>}
        {crm}
        <LaunchCard repoPath={repoPath} webhookPort={webhookPort} sidecarUrl={sidecarUrl} />
      </div>
    );
  }
  const connected = status.connection === "open";
  return (
    <div className="st-card-block" data-sidecar={status.state}>
      <h5 className="st-field-title">
        Sidecar <span className="st-badge" data-sidecar-chip>{sidecarChip(status)}</span>
      </h5>
      {status.connection === "waiting_qr" && status.qrDataUrl && (
        <>
          <p className="st-warning">Scan from a dedicated WhatsApp account — not your personal number. {SCAN_WARNING}</p>
          <img className="st-qr" src={status.qrDataUrl} alt="WhatsApp pairing QR code" />
          <p className="st-hint">On that phone: WhatsApp → Settings → Linked Devices → Link a Device → scan this code.</p>
        </>
      )}
      {["failed", "port_busy", "logged_out"].includes(status.state) && status.lastError && <p className="st-status is-error">{status.lastError}</p>}
      {status.state === "stopped" && <p className="st-muted">Starts with the agent — it isn't running right now.</p>}
      {(connected || status.state === "logged_out") &&
        (confirming ? (
          <div className="st-row">
            <button type="button" className="btn btn-sm btn-danger" onClick={() => void relink()}>
              Log out &amp; scan a new QR
            </button>
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => setConfirming(false)}>
              Cancel
            </button>
          </div>
        ) : (
          <button type="button" className="btn btn-sm btn-ghost" disabled={relinking} onClick={() => setConfirming(true)}>
            {relinking ? "Re-linking…" : "Re-link…"}
          </button>
        ))}
      {error && <p className="st-status is-error">{error}</p>}
      {crm}
    </div>
  );
}
