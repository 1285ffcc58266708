// The models and thinking effort of a Claude agent that runs through
// OpenRouter: four model choices from OpenRouter's catalogue, and the effort
// every chosen model supports, with the reply limit that follows.

import { useEffect, useState } from "react";
import { api, errorText } from "../../../core/api";
import type { AgentConfig, OpenRouterSettings } from "../../../core/api/types";
import { getPath, getText, setPath } from "../../../core/settings/configDoc";
import {
  effortChoices,
  effortLabel,
  openRouterReplyCap,
  readCatalog,
  replyLimit,
  replyLimitText,
  type CatalogModel,
} from "../../../core/settings/models";
import type { SaveResult } from "../../../core/settings/saveChain";
import { onEngine, useFieldRunner } from "../useAgentConfig";
import { FieldStatus, SelectField } from "../widgets";
import { OpenRouterModelSelect } from "./OpenRouterModelSelect";

type SaveFn = (transform: (doc: AgentConfig) => AgentConfig, description: string) => Promise<SaveResult>;

export interface OpenRouterCatalog {
  account: OpenRouterSettings;
  models: CatalogModel[];
}

/** The account's OpenRouter settings and the model catalogue, loaded once per mount. */
export function useOpenRouterCatalog(): { data: OpenRouterCatalog | null; error: string | null } {
  const [data, setData] = useState<OpenRouterCatalog | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    Promise.all([api.getOpenRouter(), api.getOpenRouterModels(false)]).then(
      ([account, catalog]) => alive && setData({ account, models: readCatalog(catalog.models) }),
      (err: unknown) => alive && setError(errorText(err)),
    );
    return () => {
      alive = false;
    };
  }, []);
  return { data, error };
}

const EFFORT_HINT =
  "Default leaves it to the installed Claude Code. A level applies to the agent's own requests through OpenRouter: chats, scheduled jobs, heartbeat checks and nightly reflection, so background jobs run at the same level. Memory summaries and soul import aren't affected. A level also gives replies room for thinking, up to 32,000 tokens.";

const MAX_NOTE =
  "Max can think for minutes without writing. Claude Code before 2.1.299 gives up after 180 seconds without output, and the turn fails, still billed.";

interface ModelRole {
  path: string;
  label: string;
  description: string;
  toolsOnly: boolean;
  inheritLabel?: string;
  note?: string;
  role: string;
}

const ROLES: readonly ModelRole[] = [
  { path: "openrouter.model", label: "Conversation model", description: "Switch OpenRouter model", toolsOnly: true, role: "openrouter-model" },
  {
    path: "openrouter.summary_model",
    label: "Summary model",
    description: "Switch OpenRouter summary model",
    toolsOnly: false,
    inheritLabel: "Use account default",
    role: "openrouter-summary-model",
  },
  {
    path: "openrouter.fast_model",
    label: "Background model",
    description: "Switch OpenRouter background model",
    toolsOnly: true,
    inheritLabel: "Same as conversation model",
    note: "Runs heartbeat checks and Claude Code's quick housekeeping calls.",
    role: "openrouter-background-model",
  },
  {
    path: "openrouter.subagent_model",
    label: "Subagent model",
    description: "Switch OpenRouter subagent model",
    toolsOnly: true,
    inheritLabel: "Same as conversation model",
    note: "Runs the work this agent hands to helpers such as the coder. It needs a context window at least as large as the conversation model's.",
    role: "openrouter-subagent-model",
  },
];

function ModelRoleField({ role, doc, models, fallback, save }: { role: ModelRole; doc: AgentConfig; models: CatalogModel[]; fallback: string; save: SaveFn }) {
  const runner = useFieldRunner<string>();
  const value = runner.pending?.value ?? getText(doc, role.path) ?? fallback;
  return (
    <OpenRouterModelSelect
      label={role.label}
      role={role.role}
      models={models}
      value={value}
      toolsOnly={role.toolsOnly}
      inheritLabel={role.inheritLabel}
      note={role.note}
      disabled={runner.saving}
      onChange={(id) => void runner.run(id, () => save(onEngine("claude", (d) => setPath(d, role.path, id || undefined)), role.description))}
    >
      <FieldStatus runner={runner} />
    </OpenRouterModelSelect>
  );
}

export function OpenRouterFields({ doc, save }: { doc: AgentConfig; save: SaveFn }) {
  const { data, error } = useOpenRouterCatalog();
  const effort = useFieldRunner<string>();
  if (error) return <p className="st-status is-error">Couldn't load OpenRouter models: {error}</p>;
  if (!data) return <p className="st-muted">Loading OpenRouter models…</p>;

  const { account, models } = data;
  const conversation = getText(doc, "openrouter.model") ?? account.model ?? "";
  const background = getText(doc, "openrouter.fast_model") ?? conversation;
  const subagent = getText(doc, "openrouter.subagent_model") ?? conversation;
  const reflection = [getText(doc, "dream.model"), getText(doc, "dream.escalation_model")].filter((m) => m?.includes("/"));
  const { levels, listed } = effortChoices(models, [conversation, background, subagent, ...reflection]);
  const savedEffort = getText(doc, "openrouter.effort") ?? "";
  const effortValue = effort.pending?.value ?? savedEffort;
  const offered: string[] = savedEffort && !levels.includes(savedEffort as never) ? [savedEffort, ...levels] : [...levels];
  const limit = replyLimit(models, conversation, subagent, openRouterReplyCap(getPath(doc, "openrouter.max_output_tokens"), effortValue), background);

  return (
    <>
      {ROLES.map((role) => (
        <ModelRoleField key={role.path} role={role} doc={doc} models={models} fallback={role.path === "openrouter.model" ? (account.model ?? "") : ""} save={save} />
      ))}
      <SelectField
        label="OpenRouter thinking effort"
        role="openrouter-effort"
        value={effortValue}
        choices={[{ value: "", label: "Default" }, ...offered.map((l) => ({ value: l, label: effortLabel(l) }))]}
        disabled={effort.saving}
        onChange={(v) =>
          void effort.run(v, () => save(onEngine("claude", (d) => setPath(d, "openrouter.effort", v || undefined)), "Change OpenRouter thinking effort"))
        }
        hint={
          <>
            {EFFORT_HINT}
            {!listed && <> None of the chosen models lists its thinking levels, so OpenRouter may ignore this setting.</>}
            {limit && <> {replyLimitText(limit)}</>}
            {effortValue === "max" && <> {MAX_NOTE}</>}
          </>
        }
      >
        <FieldStatus runner={effort} />
      </SelectField>
    </>
  );
}
