// An agent's "General" settings: its name and look (re-forged when the emoji
// changes), whether it shows in the sidebar, its workspace folder, and
// deleting it.

import { useCallback, useEffect, useId, useMemo, useRef, useState } from "react";
import { boundedWork, DEFAULT_PERSONA_AXES, FORGE_HOLD_LIMIT_MS } from "../../core/agentCreation";
import { withAgentOverride } from "../../core/agentOrder";
import { api, errorText } from "../../core/api";
import { useDeploymentStore } from "../../core/deployment";
import { settingsChain } from "../../core/settings/saveChain";
import { useChatStore } from "../../core/store";
import type { AgentRecord } from "../../core/store/types";
import { DeleteAgentSection, WorkspaceSection } from "../agentRemoval/AgentFilesSections";
import Forge from "../avatar/Forge";
import { primeForgeSound } from "../avatar/sounds";
import AgentAvatar from "../avatar/Avatar";
import { canHideAgent, LAST_VISIBLE_REASON, setAgentHidden } from "../frame/agentList";
import { IdentityForm } from "../onboarding/IdentityForm";
import "../onboarding/onboarding.css";

export interface GeneralTabProps {
  agentId: string;
  /** The settings move to another agent (after a deletion, or when hiding switches agents). */
  onScopeChange?: (slug: string | null) => void;
  switchAgent?: (slug: string) => void;
  /** How long a save may take before the tab stops waiting (tests shorten it). */
  holdLimitMs?: number;
}

/** A save that outlives the limit may still land; its overrides are stored when it does. */
export const SAVE_TIMEOUT_HINT = "If it still saves the change, the sidebar shows it.";

function useAgent(agentId: string): AgentRecord | undefined {
  const record = useChatStore((s) => s.fetchedAgents.find((a) => a.id === agentId));
  const override = useChatStore((s) => s.agentOverrides[agentId]);
  return useMemo(
    () => (record ? withAgentOverride(record, override) : undefined),
    [record, override],
  );
}

export function GeneralTab({ agentId, onScopeChange, switchAgent, holdLimitMs = FORGE_HOLD_LIMIT_MS }: GeneralTabProps) {
  const agent = useAgent(agentId);
  const listed = useChatStore((s) => s.fetchedAgents.find((a) => a.id === agentId));
  const agents = useChatStore((s) => s.fetchedAgents);
  const hosted = useDeploymentStore((s) => s.deployment === "hosted");
  const [name, setName] = useState(agent?.name ?? "");
  const [emoji, setEmoji] = useState(agent?.emoji ?? "");
  const [saving, setSaving] = useState(false);
  const [work, setWork] = useState<Promise<unknown> | null>(null);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hideError, setHideError] = useState<string | null>(null);
  const composing = useRef(false);
  const hideId = useId();

  // Another agent in scope: start from its values.
  useEffect(() => {
    setName(agent?.name ?? "");
    setEmoji(agent?.emoji ?? "");
    setSaved(false);
    setError(null);
    setWork(null);
    // Only a change of agent resets the form; the agent's own updates must not wipe edits.
  }, [agentId]);

  const storeOverrides = useCallback(
    (n: string, e: string) => {
      const base = useChatStore.getState().fetchedAgents.find((a) => a.id === agentId);
      useChatStore.getState().setAgentOverride(agentId, {
        name: base && n !== base.name ? n : undefined,
        emoji: base && e !== base.emoji ? e : undefined,
      });
    },
    [agentId],
  );

  if (!agent || !listed) {
    return (
      <div className="ob-general" data-general-tab>
        <p className="ob-lead">Agent not found.</p>
      </div>
    );
  }

  const trimmedEmoji = emoji.trim();
  const emojiChanged = trimmedEmoji !== (agent.emoji ?? "").trim();
  const dirty = name.trim() !== agent.name || emojiChanged;
  const visibleOthers = canHideAgent(agent.id, agents);
  const lastVisible = !agent.hidden && !visibleOthers;

  const save = () => {
    if (saving) return;
    const n = name.trim();
    if (n === "") {
      setError("Name can't be empty.");
      return;
    }
    setError(null);
    setSaved(false);
    setSaving(true);
    const patch: { name: string; emoji?: string } = { name: n };
    if (trimmedEmoji) patch.emoji = trimmedEmoji;
    // Overrides are stored when the daemon has the change, even if the tab has closed by then.
    // In the agent's turn with the other settings writes, so neither overwrites the other.
    const saved = settingsChain
      .run(agent.id, () => api.updateAgentConfig(agent.id, patch))
      .then(() => {
        storeOverrides(n, trimmedEmoji);
        settingsChain.announce(agent.id, null);
      });
    // A daemon that never answers must not leave the tab saving (and the forge holding) for good.
    const request = boundedWork(saved, holdLimitMs, SAVE_TIMEOUT_HINT).promise;
    if (emojiChanged) {
      primeForgeSound();
      setWork(request);
      return;
    }
    request.then(
      () => {
        setSaving(false);
        setSaved(true);
      },
      (err: unknown) => {
        setSaving(false);
        setError(errorText(err));
      },
    );
  };

  const showForge = emojiChanged || work !== null;

  return (
    <div className="ob-general" data-general-tab>
      <section className="ob-appearance">
        <div className="ob-stage" data-appearance-stage>
          {showForge ? (
            <Forge
              emoji={trimmedEmoji || agent.emoji}
              slug={agent.slug}
              work={work}
              height={180}
              onRevealed={() => {
                // The new being stays on the stage until the next edit.
                setSaving(false);
                setSaved(true);
              }}
              onCooled={(err) => {
                setSaving(false);
                setWork(null);
                setError(errorText(err));
              }}
            />
          ) : (
            <AgentAvatar agent={agent} size={96} label={agent.name} />
          )}
        </div>
        <div
          className="ob-appearance-form"
          onCompositionStart={() => {
            composing.current = true;
          }}
          onCompositionEnd={() => {
            composing.current = false;
          }}
        >
          <IdentityForm
            value={{ name, emoji, identity: "", personaAxes: { ...DEFAULT_PERSONA_AXES } }}
            onChange={(patch) => {
              if (patch.name !== undefined) setName(patch.name);
              if (patch.emoji !== undefined) setEmoji(patch.emoji);
              if (!saving) setWork(null);
              setSaved(false);
            }}
            onSubmit={save}
            canSubmit={dirty && !saving}
            showPersonality={false}
            offPaletteNote
            fixedAgentId={agent.slug}
            disabled={saving}
          />
          <div className="ob-actions">
            <button type="button" className="btn btn-primary" disabled={saving || !dirty} onClick={save} data-save-appearance>
              {saving && <span className="spinner" />}
              {saving ? "Saving…" : "Save appearance"}
            </button>
            {dirty && !saving && <span className="ob-note">Unsaved changes — press Enter or Save appearance.</span>}
            {saved && !dirty && (
              <span className="ob-saved" role="status">
                Saved to agent.
              </span>
            )}
          </div>
          {error && (
            <p className="ob-error" role="alert">
              {error}
            </p>
          )}
        </div>
      </section>

      <section className="ar-section" data-sidebar-visibility>
        <label className="ob-check" htmlFor={hideId} title={lastVisible ? LAST_VISIBLE_REASON : undefined}>
          <input
            id={hideId}
            type="checkbox"
            checked={!agent.hidden}
            disabled={lastVisible}
            onChange={(e) => {
              setHideError(null);
              const hidden = !e.target.checked;
              settingsChain
                .run(agent.id, () =>
                  setAgentHidden(agent.id, hidden, (next) => {
                    switchAgent?.(next.id);
                  }),
                )
                .catch((err: unknown) => setHideError(errorText(err)));
            }}
          />
          <span>Show in sidebar</span>
        </label>
        <p className="ar-section-text">
          Hiding an agent only removes it from the sidebar. It keeps running, and its chats, channels and scheduled jobs are unaffected.
        </p>
        {hideError && (
          <p className="ob-error" role="alert">
            {hideError}
          </p>
        )}
      </section>

      {!hosted && <WorkspaceSection directory={agent.directory} />}

      <DeleteAgentSection
        agent={{ slug: agent.slug, name: agent.name }}
        isLast={agents.length <= 1}
        onDeleted={(slug) => {
          const next = useChatStore.getState().fetchedAgents.find((a) => a.id !== slug);
          onScopeChange?.(next ? next.id : null);
        }}
      />
    </div>
  );
}
