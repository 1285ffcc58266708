// The quick controls in the chat header: the model, the thinking effort and
// the permission posture of the agent in view, each a pill with a small menu.
// They save through the same per-agent chain as the settings window, so a
// change here and one there never overwrite each other, and they follow
// changes made there.

import { useEffect, useState } from "react";
import { api, errorText } from "../../core/api";
import type { AgentConfig } from "../../core/api/types";
import { useDeploymentStore } from "../../core/deployment";
import { getText, setPath } from "../../core/settings/configDoc";
import { CLAUDE_FAMILIES, claudeFamilyOf, DEFAULT_EFFORT_SHOWN, describeClaudeModel, EFFORT_LEVELS, effortLabel } from "../../core/settings/models";
import { activePostureMode, POSTURES, postureFill, postureShortLabel, type PostureMode } from "../../core/settings/postures";
import { runsOnClaude, runsOnPill, useRunsOnStore, type RunsOnPill } from "../../core/settings/runsOn";
import { settingsChain } from "../../core/settings/saveChain";
import { useChatStore } from "../../core/store";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { EngineModelControls } from "../settings/model/EngineModelControls";
import { OpenRouterModelSelect } from "../settings/model/OpenRouterModelSelect";
import { useOpenRouterCatalog } from "../settings/model/OpenRouterFields";
import { savePermissionMode } from "../settings/PermissionsTab";
import { onEngine } from "../settings/useAgentConfig";
import { useRanModels } from "../settings/useRanModels";
import { MenuChoice, PillDialog, PillMenu } from "./PillMenu";
import "./headerControls.css";

export const RUNTIME_CHANGED_HEADER = "Agent runtime changed. Reopen the model controls.";

/**
 * Keeps the store's model and effort for the agent current: read from its
 * configuration when not yet known (or when the header needs the file), and
 * taken from every save of any screen.
 */
function useHeaderConfig(agent: string, needed: boolean): AgentConfig | null {
  const [doc, setDoc] = useState<AgentConfig | null>(null);
  useEffect(() => {
    let alive = true;
    setDoc(null);
    const adopt = (d: AgentConfig) => {
      if (!alive) return;
      setDoc(d);
      const s = useChatStore.getState();
      if (s.agentEngine[agent] === undefined && typeof d.engine === "string" && d.engine !== "") s.setAgentEngine(agent, d.engine);
      s.setAgentModel(agent, getText(d, "claude.model") ?? "");
      s.setAgentEffort(agent, getText(d, "claude.effort") ?? "");
    };
    const off = settingsChain.onChange(agent, (d) => d && adopt(d));
    if (needed) api.getAgentConfig(agent).then(adopt, (err: unknown) => console.warn("[HeaderControls] could not read the configuration:", err));
    return () => {
      alive = false;
      off();
    };
  }, [agent, needed]);
  return doc;
}

function ModelPill({ agent, onOpenRouter, doc }: { agent: string; onOpenRouter: boolean; doc: AgentConfig | null }) {
  const ran = useRanModels(agent);
  const stored = useChatStore((s) => s.agentModel[agent]);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const value = stored ?? "";
  const routerModel = doc ? getText(doc, "openrouter.model") : undefined;
  const described = describeClaudeModel(value, ran);
  const label = onOpenRouter ? (routerModel ?? "Sonnet") : described.label;
  const title = onOpenRouter
    ? `OpenRouter model: ${routerModel ?? "account default"}. Click to switch.`
    : described.ranId && described.ranId === value.trim()
      ? `Claude model: ${value}. Click to switch.`
      : described.ranId
        ? `Claude model: ${value || "default"} (last ran as ${described.ranId}). Click to switch.`
        : `Claude model: ${value || "default"}. Its exact version shows once a turn runs on it. Click to switch.`;

  const choose = async (path: string, next: string | undefined, description: string) => {
    setOpen(false);
    setError(null);
    const previous = useChatStore.getState().agentModel[agent];
    if (path === "claude.model") useChatStore.getState().setAgentModel(agent, next ?? "");
    try {
      await settingsChain.save(agent, { transform: onEngine("claude", (d) => setPath(d, path, next), RUNTIME_CHANGED_HEADER), description });
    } catch (err) {
      if (path === "claude.model") {
        if (previous === undefined) useChatStore.setState((s) => ({ agentModel: Object.fromEntries(Object.entries(s.agentModel).filter(([k]) => k !== agent)) }));
        else useChatStore.getState().setAgentModel(agent, previous);
      }
      setError(errorText(err));
      setOpen(true);
    }
  };

  const current = claudeFamilyOf(value);
  return (
    <div className="hc-wrap">
      <button
        type="button"
        className="hc-pill"
        title={title}
        aria-haspopup={onOpenRouter ? "dialog" : "menu"}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        data-pill
        data-model-pill
      >
        ◇ {label}
      </button>
      {open &&
        (onOpenRouter ? (
          <PillDialog label="Model" onClose={() => setOpen(false)} error={error}>
            <OpenRouterMenu doc={doc} onChoose={(path, id, description) => void choose(path, id || undefined, description)} />
          </PillDialog>
        ) : (
          <PillMenu label="Model" onClose={() => setOpen(false)} error={error}>
            {CLAUDE_FAMILIES.map((f) => (
              <MenuChoice
                key={f.value}
                role={f.value}
                label={f.label}
                ticked={current === f.value}
                onChoose={() => (current === f.value ? setOpen(false) : void choose("claude.model", f.value, "Switch Claude model"))}
              />
            ))}
          </PillMenu>
        ))}
    </div>
  );
}

/** What an agent that does not run on Claude's own controls runs on: the demo engine, a model server, OpenRouter. */
function RunsOnModelPill({ pill }: { pill: RunsOnPill }) {
  if (!pill.opensProviders) {
    return (
      <span className="hc-pill is-plain" title={pill.title} data-model-pill>
        ◇ {pill.label}
      </span>
    );
  }
  return (
    <button type="button" className="hc-pill" title={pill.title} onClick={() => useChatStore.getState().openSettings({ tab: "providers" })} data-pill data-model-pill>
      ◇ {pill.label}
    </button>
  );
}

function OpenRouterMenu({ doc, onChoose }: { doc: AgentConfig | null; onChoose: (path: string, id: string, description: string) => void }) {
  const { data, error } = useOpenRouterCatalog();
  if (error) return <p className="hc-error">Couldn't load OpenRouter models: {error}</p>;
  if (!data || !doc) return <p className="hc-muted">Loading OpenRouter models…</p>;
  return (
    <div className="hc-router">
      <OpenRouterModelSelect
        label="Conversation model"
        role="header-openrouter-model"
        models={data.models}
        toolsOnly
        inheritLabel="Use account default"
        value={getText(doc, "openrouter.model") ?? ""}
        onChange={(id) => onChoose("openrouter.model", id, "Switch OpenRouter model")}
      />
      <OpenRouterModelSelect
        label="Summary model"
        role="header-openrouter-summary-model"
        models={data.models}
        inheritLabel="Use account default"
        value={getText(doc, "openrouter.summary_model") ?? ""}
        onChange={(id) => onChoose("openrouter.summary_model", id, "Switch OpenRouter model")}
      />
      <p className="hc-muted">An unset summary override uses the account default. Claude effort settings do not apply to OpenRouter.</p>
    </div>
  );
}

function EffortPill({ agent }: { agent: string }) {
  const stored = useChatStore((s) => s.agentEffort[agent]) ?? "";
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shown = stored || DEFAULT_EFFORT_SHOWN;
  const title = stored
    ? `Claude effort: ${stored}. Click to switch.`
    : `Claude effort: ${DEFAULT_EFFORT_SHOWN} (default — not explicitly set). Click to switch.`;

  const choose = async (level: string) => {
    setOpen(false);
    if (level === stored) return;
    setError(null);
    useChatStore.getState().setAgentEffort(agent, level);
    try {
      await settingsChain.save(agent, {
        transform: onEngine("claude", (d) => setPath(d, "claude.effort", level), RUNTIME_CHANGED_HEADER),
        description: "Switch Claude effort",
      });
    } catch (err) {
      useChatStore.getState().setAgentEffort(agent, stored);
      setError(errorText(err));
      setOpen(true);
    }
  };

  return (
    <div className="hc-wrap">
      <button type="button" className="hc-pill" title={title} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-pill data-effort-pill>
        Effort {effortLabel(shown)}
      </button>
      {open && (
        <PillMenu label="Thinking effort" onClose={() => setOpen(false)} error={error}>
          {EFFORT_LEVELS.map((l) => (
            <MenuChoice
              key={l.value}
              role={l.value}
              label={l.label}
              ticked={stored === l.value}
              note={!stored && l.value === DEFAULT_EFFORT_SHOWN ? "default" : undefined}
              onChoose={() => void choose(l.value)}
            />
          ))}
        </PillMenu>
      )}
    </div>
  );
}

/** The posture mark: a small circle filled as far as the posture lets the agent go. */
export function PostureMark({ mode }: { mode: string }) {
  const fill = postureFill(mode);
  const r = 5;
  const angle = fill * 2 * Math.PI;
  const x = 6 + r * Math.sin(angle);
  const y = 6 - r * Math.cos(angle);
  return (
    <svg className="hc-mark" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <circle cx="6" cy="6" r={r} fill="none" stroke="currentColor" strokeWidth="1.4" />
      {fill >= 1 ? (
        <circle cx="6" cy="6" r={r} fill="currentColor" />
      ) : fill > 0 ? (
        <path d={`M6 6 L6 ${6 - r} A${r} ${r} 0 ${fill > 0.5 ? 1 : 0} 1 ${x.toFixed(3)} ${y.toFixed(3)} Z`} fill="currentColor" />
      ) : null}
    </svg>
  );
}

function PosturePill({ agent, agentName }: { agent: string; agentName: string }) {
  const hosted = useDeploymentStore((s) => s.deployment === "hosted");
  const stored = useChatStore((s) => s.agentPermissionMode[agent]);
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState<PostureMode | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (stored !== undefined) return;
    let alive = true;
    api.getPermissionMode(agent).then(
      (reply) => alive && useChatStore.getState().setAgentPermissionMode(agent, reply.permission_mode || "default"),
      (err: unknown) => console.warn("[HeaderControls] could not read the permission mode:", err),
    );
    return () => {
      alive = false;
    };
  }, [agent, stored]);

  if (stored === undefined) return null;
  const short = postureShortLabel(stored);
  if (hosted) {
    return (
      <span className="hc-pill is-plain" title={`Permission mode: ${short}`} data-posture-pill>
        {short}
      </span>
    );
  }

  const active = activePostureMode(stored);
  const apply = async (next: PostureMode) => {
    setSaving(next);
    setError(null);
    const previous = stored;
    useChatStore.getState().setAgentPermissionMode(agent, next);
    try {
      const reply = await savePermissionMode(agent, next);
      useChatStore.getState().setAgentPermissionMode(agent, reply.permission_mode || next);
      setOpen(false);
    } catch (err) {
      useChatStore.getState().setAgentPermissionMode(agent, previous);
      setError(`Couldn't save: ${errorText(err)}`);
      setOpen(true);
    } finally {
      setSaving(null);
      setConfirming(false);
    }
  };

  const choose = (mode: PostureMode) => {
    if (saving) return;
    if (mode === active) {
      setOpen(false);
      return;
    }
    if (mode === "bypassPermissions") {
      setConfirming(true);
      return;
    }
    void apply(mode);
  };

  return (
    <div className="hc-wrap">
      <button
        type="button"
        className={`hc-pill${active === "bypassPermissions" ? " is-danger" : ""}`}
        title={`Permission mode: ${short}. Click to change what ${agentName} may do without asking.`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        data-pill
        data-posture-pill={stored}
      >
        <PostureMark mode={stored} />
        {short}
      </button>
      {open && !confirming && (
        <PillMenu
          label={`What ${agentName} may do without asking`}
          heading={`What ${agentName} may do without asking`}
          onClose={() => !saving && setOpen(false)}
          error={error}
        >
          {POSTURES.map((p) => (
            <MenuChoice
              key={p.mode}
              role={p.mode}
              label={p.label}
              note={saving === p.mode ? "saving…" : p.subLabel}
              detail={p.description}
              ticked={active === p.mode}
              disabled={saving !== null}
              onChoose={() => choose(p.mode)}
            />
          ))}
        </PillMenu>
      )}
      {confirming && (
        <ConfirmDialog
          title={`Give ${agentName} full permissions?`}
          body={
            <>
              <p>
                {agentName} will run every tool, including editing files, running commands and sending messages, with no approval prompts. It won't pause to
                ask you first, even during scheduled background tasks running while you're away.
              </p>
              <p>Only do this if you trust this agent and its environment.</p>
            </>
          }
          confirmLabel="Give full permissions"
          busyLabel="Saving…"
          danger
          busy={saving !== null}
          onConfirm={() => void apply("bypassPermissions")}
          onCancel={() => setConfirming(false)}
        />
      )}
    </div>
  );
}

export function HeaderQuickControls({ agent, agentName }: { agent: string; agentName: string }) {
  const engine = useChatStore((s) => s.agentEngine[agent]) ?? "claude";
  const storedModel = useChatStore((s) => s.agentModel[agent]);
  const onOpenRouter = useDeploymentStore((s) => s.authMode === "openrouter") && engine === "claude";
  const needed = storedModel === undefined || onOpenRouter || storedModel.includes("/");
  const doc = useHeaderConfig(agent, needed);
  // Where the turns really go, once the daemon has said: the demo engine or a model server has no Claude controls.
  const runsOn = useRunsOnStore((s) => s.bySlug[agent]);
  const elsewhere = runsOnPill(runsOn, onOpenRouter);

  return (
    <div className="hc-controls" data-header-controls data-runs-on={runsOn?.provider}>
      {elsewhere ? (
        <RunsOnModelPill pill={elsewhere} />
      ) : engine === "codex" || engine === "gemini" ? (
        <EngineModelControls agent={agent} compact />
      ) : (
        <>
          <ModelPill agent={agent} onOpenRouter={onOpenRouter} doc={doc} />
          {!onOpenRouter && runsOnClaude(runsOn) && <EffortPill agent={agent} />}
        </>
      )}
      <PosturePill agent={agent} agentName={agentName} />
    </div>
  );
}
