// "Permissions": what the agent may do without asking first. Its permission
// mode heads the tab; the approval history, the team, agent-to-agent
// conversations and the tool rules follow.

import { useEffect, useId, useRef, useState } from "react";
import { api, errorText, isNotFoundError } from "../../core/api";
import { useIsHosted } from "../../core/deployment";
import { settingsChain } from "../../core/settings/saveChain";
import { activePostureMode, ASK_FIRST, POSTURES, type Posture, type PostureMode } from "../../core/settings/postures";
import { useChatStore } from "../../core/store";
import { focusIsOn } from "../common/focusAfter";
import type { PanelProps } from "./panels";
import { ApprovalHistory } from "./permissions/ApprovalHistory";
import { InterAgentSection } from "./permissions/InterAgentSection";
import { TeamSection } from "./permissions/TeamSection";
import { ToolRules } from "./permissions/ToolRules";
import { useAgentConfig } from "./useAgentConfig";
import { Loading, Section } from "./widgets";

/** Sends a new mode in the agent's turn with its other settings writes; resolves with the reply. */
export async function savePermissionMode(agent: string, mode: string): Promise<{ permission_mode: string; reloaded?: boolean }> {
  const reply = await settingsChain.run(agent, () => api.setPermissionMode(agent, mode));
  settingsChain.announce(agent, null);
  return reply;
}

export function fullPermissionsWarning(agent: string): string {
  return `${agent} runs every tool with no approval prompts. Keep this on only for an agent you trust in a safe environment. Chats with people outside you and your team are walled off from other conversations only when approvals are on for every tool. Auto-edit and Full Permissions open gaps.`;
}

function PostureBadge({ posture }: { posture: Posture }) {
  if (!posture.subLabel) return null;
  const tone = posture.flag === "recommended" ? " is-good" : posture.flag === "dangerous" ? " is-danger" : "";
  return <span className={`st-badge${tone}`}>{posture.subLabel}</span>;
}

export function PermissionModeSection({ agentId, agentName }: { agentId: string; agentName: string }) {
  const hosted = useIsHosted();
  const [mode, setMode] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saving, setSaving] = useState<PostureMode | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const name = useId();
  const modes = useRef<HTMLDivElement>(null);
  // The question about full permissions went (answered or not) with the keyboard in it: back to the modes.
  const [refocus, setRefocus] = useState(false);
  useEffect(() => {
    if (!refocus || saving !== null || confirming) return;
    setRefocus(false);
    if (focusIsOn(null)) modes.current?.querySelector<HTMLInputElement>("input:checked")?.focus();
  }, [refocus, saving, confirming]);

  useEffect(() => {
    let alive = true;
    setMode(null);
    setLoadError(null);
    api.getPermissionMode(agentId).then(
      (reply) => {
        if (!alive) return;
        setMode(reply.permission_mode);
        useChatStore.getState().setAgentPermissionMode(agentId, reply.permission_mode);
      },
      (err: unknown) => alive && setLoadError(isNotFoundError(err) ? `No agent named '${agentId}'.` : errorText(err)),
    );
    return () => {
      alive = false;
    };
  }, [agentId]);

  if (hosted) {
    return (
      <Section title="Permission mode" role="permission-mode">
        <div className="st-card is-on" data-posture={ASK_FIRST.mode}>
          <span className="st-card-text">
            <span className="st-card-label">
              {ASK_FIRST.label} <span className="st-badge is-good">In force</span>
            </span>
            <span className="st-card-hint">{ASK_FIRST.description}</span>
            <span className="st-card-hint">On Tamsel Cloud every agent asks first.</span>
          </span>
        </div>
      </Section>
    );
  }
  if (loadError) return <p className="st-status is-error">{loadError}</p>;
  if (mode === null) return <Loading />;

  const active = activePostureMode(saving ?? mode);

  const apply = async (next: PostureMode) => {
    const previous = mode;
    setConfirming(false);
    setRefocus(true);
    setSaving(next);
    setStatus(null);
    useChatStore.getState().setAgentPermissionMode(agentId, next);
    try {
      const reply = await savePermissionMode(agentId, next);
      setMode(reply.permission_mode);
      useChatStore.getState().setAgentPermissionMode(agentId, reply.permission_mode);
      setStatus({ text: reply.reloaded ? "Saved — running agent reloaded." : "Saved.", error: false });
    } catch (err) {
      setMode(previous);
      useChatStore.getState().setAgentPermissionMode(agentId, previous);
      setStatus({ text: errorText(err), error: true });
    } finally {
      setSaving(null);
    }
  };

  const choose = (next: PostureMode) => {
    if (saving || next === active) return;
    if (next === "bypassPermissions") {
      setConfirming(true);
      return;
    }
    void apply(next);
  };

  return (
    <>
      {active === "bypassPermissions" && (
        <div className="st-warning" role="note" data-full-permissions-warning>
          <strong>Full Permissions is on</strong> {fullPermissionsWarning(agentName)}
        </div>
      )}
      <Section title="Permission mode" role="permission-mode">
        {active === null && (
          <p className="st-warning" data-unknown-mode>
            This agent's quor.yaml sets the permission mode "{mode}", which Tamsel doesn't know. Choose one below to replace it.
          </p>
        )}
        <div ref={modes} className="st-cards" role="radiogroup" aria-label="Permission mode">
          {POSTURES.map((p) => (
            <label key={p.mode} className={`st-card${active === p.mode ? " is-on" : ""}`} data-posture={p.mode}>
              <input type="radio" name={name} checked={active === p.mode} disabled={saving !== null} onChange={() => choose(p.mode)} />
              <span className="st-card-text">
                <span className="st-card-label">
                  {p.label} <PostureBadge posture={p} />
                  {saving === p.mode && <span className="st-status">saving…</span>}
                </span>
                <span className="st-card-hint">{p.description}</span>
              </span>
            </label>
          ))}
        </div>
        {confirming && (
          <div
            className="st-inline-confirm"
            role="alertdialog"
            aria-label={`Give ${agentName} full permissions?`}
            data-full-permissions-confirm
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                setConfirming(false);
                setRefocus(true);
              }
            }}
          >
            <p className="st-inline-confirm-title">Give {agentName} full permissions?</p>
            <p>
              {agentName} will run every tool — including editing files, running commands, and sending messages — with no approval prompts. It won't
              pause to ask you first, even during scheduled background tasks running while you're away.
            </p>
            <p>Only do this if you trust this agent and its environment.</p>
            <div className="st-row">
              <button type="button" className="btn btn-sm btn-danger" onClick={() => void apply("bypassPermissions")} data-enable-full-permissions>
                Enable Full Permissions
              </button>
              <button
                type="button"
                className="btn btn-sm btn-ghost"
                autoFocus
                onClick={() => {
                  setConfirming(false);
                  setRefocus(true);
                }}
              >
                Cancel
              </button>
            </div>
          </div>
        )}
        {status && (
          <span className={`st-status ${status.error ? "is-error" : "is-saved"}`} role={status.error ? "alert" : "status"}>
            {status.text}
          </span>
        )}
      </Section>
    </>
  );
}

export function PermissionsTab({ agentId, agentName }: PanelProps) {
  const config = useAgentConfig(agentId);
  return (
    <div className="st-panel" data-permissions-tab>
      <PermissionModeSection key={agentId} agentId={agentId} agentName={agentName} />
      <ApprovalHistory key={`history-${agentId}`} agentId={agentId} />
      {config.error ? (
        <p className="st-status is-error">{config.error}</p>
      ) : (
        <>
          <TeamSection key={`team-${agentId}`} doc={config.doc} save={config.save} />
          <InterAgentSection key={`a2a-${agentId}`} agentId={agentId} agentName={agentName} doc={config.doc} save={config.save} />
          {config.doc && <ToolRules key={`rules-${agentId}`} doc={config.doc} save={config.save} />}
        </>
      )}
    </div>
  );
}
