// The Claude model, the sub-agent model and the thinking effort of an agent
// on a Claude plan (or an Anthropic API key).

import type { AgentConfig } from "../../../core/api/types";
import { getText, setPath } from "../../../core/settings/configDoc";
import { CLAUDE_FAMILIES, claudeFamilyOf, describeClaudeModel, EFFORT_LEVELS, effortLabel } from "../../../core/settings/models";
import type { SaveResult } from "../../../core/settings/saveChain";
import { useChatStore } from "../../../core/store";
import { useRanModels } from "../useRanModels";
import { onEngine, useFieldRunner } from "../useAgentConfig";
import { FieldStatus, SelectField, type Choice } from "../widgets";

type SaveFn = (transform: (doc: AgentConfig) => AgentConfig, description: string) => Promise<SaveResult>;

const FAMILY_CHOICES: Choice[] = CLAUDE_FAMILIES.map((f) => ({ value: f.value, label: f.label }));

/** The families, with a saved value that names none listed as itself first. */
function withUnknown(choices: readonly Choice[], value: string): Choice[] {
  return value === "" || choices.some((c) => c.value === value) ? [...choices] : [{ value, label: value }, ...choices];
}

/** "Runs Opus 4.1 (claude-opus-4-1-20250805)" or "Last ran as …", when a run is known. */
export function ranLine(saved: string | undefined, ran: readonly string[]): string | null {
  const described = describeClaudeModel(saved, ran);
  if (!described.ranId) return null;
  const verb = described.ranId === (saved ?? "").trim() ? "Runs" : "Last ran as";
  return `${verb} ${described.label} (${described.ranId})`;
}

export function ClaudeFields({ agent, doc, save }: { agent: string; doc: AgentConfig; save: SaveFn }) {
  const ran = useRanModels(agent);
  const model = useFieldRunner<string>();
  const subagent = useFieldRunner<string>();
  const effort = useFieldRunner<string>();

  const savedModel = getText(doc, "claude.model");
  const modelValue = model.pending?.value ?? claudeFamilyOf(savedModel) ?? savedModel ?? "";
  const savedSub = getText(doc, "claude.subagent_model") ?? "";
  const subValue = subagent.pending?.value ?? (savedSub ? (claudeFamilyOf(savedSub) ?? savedSub) : "");
  const effortValue = effort.pending?.value ?? getText(doc, "claude.effort") ?? "";
  const runs = ranLine(savedModel, ran);

  const write = (path: string, value: string | undefined, description: string) =>
    save(onEngine("claude", (d) => setPath(d, path, value)), description);

  return (
    <>
      <SelectField
        label="Claude model"
        role="claude-model"
        value={modelValue}
        choices={withUnknown(FAMILY_CHOICES, modelValue)}
        disabled={model.saving}
        onChange={(v) =>
          void model.run(v, async () => {
            const result = await write("claude.model", v, "Switch Claude model");
            useChatStore.getState().setAgentModel(agent, v);
            return result;
          })
        }
        hint={
          <>
            Haiku is the fastest and cheapest. Each name runs the newest model in that family that your Claude Code knows.
            {runs && <span data-ran-model> {runs}</span>}
          </>
        }
      >
        <FieldStatus runner={model} />
      </SelectField>
      <SelectField
        label="Subagent model"
        role="claude-subagent-model"
        value={subValue}
        choices={withUnknown([{ value: "", label: "Same as conversation model" }, ...FAMILY_CHOICES], subValue)}
        disabled={subagent.saving}
        onChange={(v) => void subagent.run(v, () => write("claude.subagent_model", v || undefined, "Switch Claude subagent model"))}
        hint="The model for the work this agent hands to helpers such as the coder. Same as conversation model keeps today's behavior. An agent can still pick a model for one helper."
      >
        <FieldStatus runner={subagent} />
      </SelectField>
      <SelectField
        label="Thinking effort"
        role="claude-effort"
        value={effortValue}
        choices={withUnknown(
          [{ value: "", label: "Automatic (recommended)" }, ...EFFORT_LEVELS.map((l) => ({ value: l.value, label: effortLabel(l.value) }))],
          effortValue,
        )}
        disabled={effort.saving}
        onChange={(v) =>
          void effort.run(v, async () => {
            const result = await write("claude.effort", v || undefined, v ? "Switch Claude effort" : "Use automatic Claude effort");
            useChatStore.getState().setAgentEffort(agent, v);
            return result;
          })
        }
        hint="Automatic thinks harder in your chats and keeps background jobs cheaper."
      >
        <FieldStatus runner={effort} />
      </SelectField>
    </>
  );
}
