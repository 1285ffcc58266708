// The automated browser: switch, install, allowed domains, advanced switches,
// region and signed-in logins. Every change writes only the value the user
// committed into the `browser` block as the file is at that moment; a value
// still being typed elsewhere is never written with it.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api, errorText } from "../../../core/api";
import type { AgentConfig } from "../../../core/api/types";
import { isObject } from "../../../core/guards";
import { setPaths } from "../../../core/settings/configDoc";
import { savedText } from "../../../core/settings/saveChain";
import { knownZones, zoneChoices } from "../../../core/settings/timeZones";
import { addDomain, browserChanges, checkLocation, readBrowser, regionSummary, type BrowserCommit, type BrowserSettings } from "../../../core/settings/tools";
import { SimulatedTag } from "../../../system/Simulated";
import { NotEnforced } from "../shared/NotEnforced";
import { usePoll } from "../shared/usePoll";
import type { AgentConfigState } from "../useAgentConfig";
import { Section, SwitchField } from "../widgets";
import { BrowserLogins } from "./BrowserLogins";

export const INSTALL_POLL_MS = 1_500;

interface Install {
  state: string;
  running: boolean;
  error: string | null;
  simulated: boolean;
}

const readInstall = (v: unknown): Install => {
  const r = isObject(v) ? v : {};
  return { state: typeof r.state === "string" ? r.state : "", running: r.running === true, error: typeof r.error === "string" && r.error !== "" ? r.error : null, simulated: r.simulated === true };
};

export function BrowserSection({ agentId, doc, save }: { agentId: string; doc: AgentConfig; save: AgentConfigState["save"] }) {
  const saved = readBrowser(doc);
  const [pending, setPending] = useState<Partial<BrowserSettings>>({});
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [install, setInstall] = useState<Install | null>(null);
  const [domain, setDomain] = useState("");
  const [domainError, setDomainError] = useState<string | null>(null);
  const [path, setPath] = useState(saved.storageStatePath);
  const [locale, setLocale] = useState(saved.locale);
  const [lat, setLat] = useState(saved.latitude);
  const [lon, setLon] = useState(saved.longitude);
  const [locationError, setLocationError] = useState<string | null>(null);
  const shown: BrowserSettings = { ...saved, ...pending };

  const fetchInstall = useCallback(async () => {
    try {
      setInstall(readInstall(await api.getBrowserProvisionStatus(agentId)));
    } catch (err) {
      setInstall({ state: "failed", running: false, error: errorText(err), simulated: false });
    }
  }, [agentId]);

  // Fetched once, when the settings load with the browser on.
  const onAtLoad = useRef(saved.enabled);
  useEffect(() => {
    if (onAtLoad.current) void fetchInstall();
  }, [fetchInstall]);
  usePoll(fetchInstall, INSTALL_POLL_MS, { active: install?.running === true });

  const startInstall = async () => {
    try {
      const reply = readInstall(await api.provisionBrowser(agentId));
      setInstall(reply.error ? { ...reply, running: false } : reply);
    } catch (err) {
      setInstall({ state: "failed", running: false, error: errorText(err), simulated: false });
    }
  };

  /** Writes one committed change; the control shows it at once and returns to the old value on failure. */
  const commit = async (change: BrowserCommit, shownValues: Partial<BrowserSettings>) => {
    setPending((p) => ({ ...p, ...shownValues }));
    setStatus(null);
    try {
      const result = await save((current) => setPaths(current, browserChanges(change)), "Update browser settings");
      setStatus({ text: savedText(result.reply), error: false });
      return true;
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
      return false;
    } finally {
      setPending((p) => {
        const next = { ...p };
        for (const key of Object.keys(shownValues)) delete next[key as keyof BrowserSettings];
        return next;
      });
    }
  };

  const toggle = async (on: boolean) => {
    if (!(await commit({ enabled: on }, { enabled: on }))) return;
    if (on && shown.allowedOrigins.length > 0) void startInstall();
    if (!on) setInstall(null);
  };

  const add = async () => {
    const out = addDomain(shown.allowedOrigins, domain);
    if (!out.ok) {
      setDomainError(out.message);
      return;
    }
    setDomainError(null);
    setDomain("");
    const first = shown.allowedOrigins.length === 0;
    if ((await commit({ allowedOrigins: out.list }, { allowedOrigins: out.list })) && first && shown.enabled) void startInstall();
  };

  const commitLocation = () => {
    const check = checkLocation(lat, lon);
    if (!check.ok) {
      setLocationError(check.message);
      return;
    }
    setLocationError(null);
    const same = check.value === null ? saved.latitude === "" && saved.longitude === "" : String(check.value.latitude) === saved.latitude && String(check.value.longitude) === saved.longitude;
    if (!same) void commit({ geolocation: check.value }, { latitude: lat.trim(), longitude: lon.trim() });
  };

  const zones = useMemo(() => zoneChoices(["UTC", ...knownZones()], shown.timezone ? [shown.timezone] : []), [shown.timezone]);
  const installed = install?.state === "provisioned";
  const typedDomainInvalid = domain.trim() !== "" && !addDomain([], domain).ok;

  return (
    <Section
      title="Browser"
      hint="Let this agent drive a real web browser to read and act on the sites you allow. It only works once it's on, has at least one allowed domain, and the browser has finished installing. A visible window stays the default so you can watch what it does."
      role="browser"
    >
      <NotEnforced setting="browser" />
      <SwitchField label="Enable browser" hint="Lets the agent browse the domains you allow once the browser is installed." checked={shown.enabled} onChange={(on) => void toggle(on)} role="browser-enabled" />
      <div className="st-subsection" data-browser-install>
        {install?.running ? (
          <p className="st-muted">
            <span className="spinner" /> Installing browser… this downloads ~700 MB the first time.{install.simulated && <SimulatedTag />}
          </p>
        ) : installed ? (
          <p className="st-status is-saved">
            Browser ready. The agent can browse the domains below.{install?.simulated && <SimulatedTag />}
          </p>
        ) : install?.error ? (
          <p className="st-row">
            <span className="st-status is-error">Browser isn't ready: {install.error}</span>
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => void startInstall()}>
              Retry
            </button>
          </p>
        ) : shown.enabled && shown.allowedOrigins.length > 0 ? (
          <p className="st-row">
            <span>The browser isn’t installed yet, so the agent can’t browse.</span>
            <button type="button" className="btn btn-sm btn-primary" onClick={() => void startInstall()} data-install-browser>
              Install browser
            </button>
          </p>
        ) : null}
      </div>
      <div className="st-subsection" data-allowed-domains>
        <h4 className="sk-group-title">Allowed domains</h4>
        <p className="st-hint">
          The agent may only browse the domains you list here. Enter a domain like <code>example.com</code>, <code>sub.example.com</code>, or a full <code>https://example.com</code>.
        </p>
        {shown.allowedOrigins.length === 0 ? (
          <p className="st-muted">No domains yet. Add one to let the agent browse it.</p>
        ) : (
          <ul className="st-list-rows">
            {shown.allowedOrigins.map((d) => (
              <li key={d} className="st-list-row" data-domain={d}>
                <span className="st-list-row-main st-mono">{d}</span>
                <button type="button" className="btn btn-sm btn-ghost" aria-label="Remove domain" title="Remove domain" onClick={() => void commit({ allowedOrigins: shown.allowedOrigins.filter((x) => x !== d) }, { allowedOrigins: shown.allowedOrigins.filter((x) => x !== d) })}>
                  ✕
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="st-row">
          <input className="input st-mono" placeholder="example.com" value={domain} onChange={(e) => (setDomain(e.target.value), setDomainError(null))} onKeyDown={(e) => e.key === "Enter" && void add()} data-domain-input />
          <button type="button" className="btn btn-sm btn-ghost" disabled={domain.trim() === "" || typedDomainInvalid} onClick={() => void add()} data-add-domain>
            Add
          </button>
        </div>
        {(domainError || typedDomainInvalid) && <p className="st-status is-error">{domainError ?? "Enter a domain like example.com."}</p>}
        {shown.enabled && shown.allowedOrigins.length === 0 && <p className="st-warning">Add a domain to let the agent browse it.</p>}
      </div>
      <details className="st-subsection">
        <summary className="sk-group-title">Advanced</summary>
        <SwitchField label="Run headless (no visible window)" hint="Off by default — a visible window is your main way to watch what the agent does." checked={shown.headless} onChange={(v) => void commit({ headless: v }, { headless: v })} role="browser-headless" />
        <SwitchField label="Ask before every browser action (strict)" hint="Off by default. Turn on for a prompt before each click, type, or navigation." checked={shown.confirmActions} onChange={(v) => void commit({ confirmActions: v }, { confirmActions: v })} role="browser-confirm" />
        <SwitchField label="Vision mode (pixel clicking)" hint="Lets the agent click by looking at the page image instead of its structure." checked={shown.vision} onChange={(v) => void commit({ vision: v }, { vision: v })} role="browser-vision" />
        <label className="st-field">
          <span className="field-label">Preloaded login state file (optional)</span>
          <input className="input st-mono" placeholder="Path to a saved browser storage-state file" value={path} onChange={(e) => setPath(e.target.value)} onKeyDown={(e) => e.key === "Enter" && path.trim() !== saved.storageStatePath && void commit({ storageStatePath: path }, { storageStatePath: path.trim() })} />
          <span className="st-hint">Point at an exported login/session file to start the browser already signed in.</span>
        </label>
      </details>
      <details className="st-subsection" data-browser-region>
        <summary className="sk-group-title">{regionSummary(shown)}</summary>
        <p className="st-hint">Sites see this language, timezone and location, but they can still see this computer's internet address, so a site that goes by the address may still place you where the computer is.</p>
        <label className="st-field">
          <span className="field-label">Language</span>
          <input
            className="input st-mono"
            placeholder="es-MX"
            value={locale}
            onChange={(e) => setLocale(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && locale.trim() !== saved.locale && void commit({ locale }, { locale: locale.trim() })}
            onBlur={() => locale.trim() !== saved.locale && void commit({ locale }, { locale: locale.trim() })}
            data-browser-locale
          />
          <span className="st-hint">A language code with a dash, like es-MX or pt-BR. Leave it empty to keep the browser's own.</span>
        </label>
        <label className="st-field">
          <span className="field-label">Timezone</span>
          <select className="input st-select" value={shown.timezone} onChange={(e) => void commit({ timezone: e.target.value }, { timezone: e.target.value })}>
            <option value="">Same as this computer</option>
            {zones.map((z) => (
              <option key={z} value={z}>
                {z}
              </option>
            ))}
          </select>
        </label>
        <div
          className="st-row"
          onBlur={(e) => {
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) commitLocation();
          }}
        >
          <input className="input st-mono" aria-label="Latitude" placeholder="25.6866" value={lat} onChange={(e) => setLat(e.target.value)} onKeyDown={(e) => e.key === "Enter" && commitLocation()} data-browser-lat />
          <input className="input st-mono" aria-label="Longitude" placeholder="-100.3161" value={lon} onChange={(e) => setLon(e.target.value)} onKeyDown={(e) => e.key === "Enter" && commitLocation()} data-browser-lon />
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => (setLat(""), setLon(""), setLocationError(null), (saved.latitude !== "" || saved.longitude !== "") && void commit({ geolocation: null }, { latitude: "", longitude: "" }))}>
            Clear
          </button>
        </div>
        {locationError && (
          <p className="st-status is-error" role="alert">
            {locationError}
          </p>
        )}
      </details>
      {status && (
        <p className={`st-status ${status.error ? "is-error" : "is-saved"}`} role={status.error ? "alert" : "status"} data-browser-status>
          {status.text}
        </p>
      )}
      <BrowserLogins agentId={agentId} domains={shown.allowedOrigins} installed={installed} />
    </Section>
  );
}
