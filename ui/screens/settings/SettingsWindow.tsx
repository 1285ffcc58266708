// The settings window: a large dialog over the frame with the application tabs
// under "Tamsel" and the agent tabs under the agent in scope. It opens on a
// pending intent (tab and agent, consumed once), else on the last tab and the
// active agent; on a narrow window the navigation becomes one select.

import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useIsHosted } from "../../core/deployment";
import { useChatStore } from "../../core/store";
import { useOrderedAgents } from "../../core/useOrderedAgents";
import AgentAvatar from "../avatar/Avatar";
import { CloseIcon } from "../common/icons";
import { useMediaQuery } from "../common/useMediaQuery";
import { useDialogFocus } from "../common/dialogFocus";
import { AgentPicker, ConfigProblemsNotice } from "./AgentScope";
import { PanelBoundary } from "./PanelBoundary";
import { panelFor } from "./panels";
import { resolveScope, resolveTab, tabDescription, tabSpec, tabTitle, visibleTabs, type TabContext, type TabSpec } from "./tabs";
import "./settings.css";

export const NARROW_SETTINGS_QUERY = "(max-width: 760px)";

/** Mounted by the frame for the page; shows the window while it is open. */
export function SettingsWindow() {
  const open = useChatStore((s) => s.settingsOpen);
  return open ? <OpenSettingsWindow /> : null;
}

function OpenSettingsWindow() {
  const hosted = useIsHosted();
  const devMode = useChatStore((s) => s.devMode);
  const intent = useChatStore((s) => s.settingsIntent);
  const activeAgentId = useChatStore((s) => s.activeAgentId);
  // The picker offers the agents in sidebar order, with local names and emoji.
  const agents = useOrderedAgents();
  const narrow = useMediaQuery(NARROW_SETTINGS_QUERY);
  const ctx: TabContext = { hosted, devMode };

  // The request as made; what is shown is resolved from it on every render,
  // so turning developer mode off moves "Prompt sections" to "General".
  const [requested, setRequested] = useState(() => ({
    tab: intent?.tab ?? useChatStore.getState().settingsLastTab,
    scope: intent?.scopeAgentId ?? null,
  }));

  // An intent is one-shot: taken on opening, and again if another arrives while open.
  useEffect(() => {
    if (!intent) return;
    setRequested({ tab: intent.tab, scope: intent.scopeAgentId ?? null });
    useChatStore.getState().setSettingsIntent(null);
  }, [intent]);

  const tab = resolveTab(requested.tab, ctx);
  const spec = tabSpec(tab) as TabSpec;
  const scope = resolveScope(requested.scope, activeAgentId, agents.map((a) => a.id));
  const agent = agents.find((a) => a.id === scope);

  useEffect(() => {
    useChatStore.getState().setSettingsLastTab(tab);
  }, [tab]);

  const close = () => useChatStore.getState().closeSettings();
  const choose = (key: string) => setRequested((r) => ({ ...r, tab: key }));
  const setScope = (id: string | null) => setRequested((r) => ({ ...r, scope: id }));

  const dialogRef = useRef<HTMLDivElement>(null);
  // Escape closes the window when nothing inside it (a menu, a question) took it first.
  useDialogFocus(dialogRef, { onEscape: () => useChatStore.getState().closeSettings() });
  useEffect(() => {
    dialogRef.current?.focus();
  }, []);

  const titleId = useId();
  const appTabs = visibleTabs("app", ctx);
  const agentTabs = visibleTabs("agent", ctx);
  const agentName = agent?.name ?? "";
  const Panel = panelFor(tab);

  return (
    <div
      className="dialog-backdrop st-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
      data-settings-window
      data-settings-tab={tab}
    >
      <div
        ref={dialogRef}
        className={`st-window${narrow ? " is-narrow" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <h2 id={titleId} className="visually-hidden">
          Settings
        </h2>
        {narrow ? (
          <NarrowNav appTabs={appTabs} agentTabs={agentTabs} agentName={agentName} ctx={ctx} value={tab} onChange={choose} onClose={close} />
        ) : (
          <nav className="st-nav" aria-label="Settings sections">
            <NavGroup heading={<span className="st-nav-heading-text">Tamsel</span>} tabs={appTabs} ctx={ctx} value={tab} onChange={choose} />
            <NavGroup
              heading={
                agent ? (
                  <>
                    <AgentAvatar agent={agent} size={18} />
                    <span className="st-nav-heading-text">{agent.name}</span>
                  </>
                ) : (
                  <span className="st-nav-heading-text">Agent</span>
                )
              }
              tabs={agentTabs}
              ctx={ctx}
              value={tab}
              onChange={choose}
            />
          </nav>
        )}
        <div className="st-content" data-settings-panel={tab}>
          {!narrow && (
            <button type="button" className="icon-btn st-close" aria-label="Close" title="Close" onClick={close} data-settings-close>
              <CloseIcon size={16} />
            </button>
          )}
          {spec.group === "agent" && (
            <>
              <AgentPicker agents={agents} value={scope} onChange={(id) => setScope(id)} />
              {agent && <ConfigProblemsNotice agentId={agent.id} agentName={agent.name} />}
            </>
          )}
          <header className="st-head">
            <h2 className="st-title" data-settings-title>
              {tabTitle(spec, ctx)}
            </h2>
            <p className="st-description">{tabDescription(spec, ctx, agentName || "this agent")}</p>
          </header>
          <PanelBoundary key={`${tab}:${spec.group === "agent" ? scope : ""}`}>
            {spec.group === "agent" && !agent ? (
              <p className="st-muted">
                {tab === "remote-contacts" ? "Choose a local agent to manage its contacts." : "Create an agent to configure it here."}
              </p>
            ) : Panel ? (
              <Panel agentId={agent?.id ?? ""} agentName={agentName} onScopeChange={setScope} />
            ) : (
              <p className="st-later" data-coming-later>
                Coming in a later version.
              </p>
            )}
          </PanelBoundary>
        </div>
      </div>
    </div>
  );
}

function NavGroup({
  heading,
  tabs,
  ctx,
  value,
  onChange,
}: {
  heading: ReactNode;
  tabs: readonly TabSpec[];
  ctx: TabContext;
  value: string;
  onChange: (key: string) => void;
}) {
  return (
    <div className="st-nav-group">
      <div className="st-nav-heading">{heading}</div>
      {tabs.map((t) => (
        <button
          key={t.key}
          type="button"
          className={`st-nav-item${t.key === value ? " is-current" : ""}`}
          aria-current={t.key === value ? "page" : undefined}
          onClick={() => onChange(t.key)}
          data-settings-nav={t.key}
        >
          {tabTitle(t, ctx)}
        </button>
      ))}
    </div>
  );
}

function NarrowNav({
  appTabs,
  agentTabs,
  agentName,
  ctx,
  value,
  onChange,
  onClose,
}: {
  appTabs: readonly TabSpec[];
  agentTabs: readonly TabSpec[];
  agentName: string;
  ctx: TabContext;
  value: string;
  onChange: (key: string) => void;
  onClose: () => void;
}) {
  const id = useId();
  return (
    <div className="st-narrow-bar">
      <label htmlFor={id} className="visually-hidden">
        Settings section
      </label>
      <select id={id} className="input st-select" value={value} onChange={(e) => onChange(e.target.value)} data-settings-section-select>
        <optgroup label="Tamsel">
          {appTabs.map((t) => (
            <option key={t.key} value={t.key}>
              {tabTitle(t, ctx)}
            </option>
          ))}
        </optgroup>
        <optgroup label={agentName || "Agent"}>
          {agentTabs.map((t) => (
            <option key={t.key} value={t.key}>
              {tabTitle(t, ctx)}
            </option>
          ))}
        </optgroup>
      </select>
      <button type="button" className="btn btn-sm" onClick={onClose} data-settings-close>
        Close
      </button>
    </div>
  );
}
