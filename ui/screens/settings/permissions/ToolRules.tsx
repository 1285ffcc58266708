// "Advanced: tool rules": what the agent may always, or never, use without
// asking. Rules are edited as chips and saved together.

import { useState } from "react";
import type { AgentConfig } from "../../../core/api/types";
import { setPaths } from "../../../core/settings/configDoc";
import { cleanRules, rulesOf } from "../../../core/settings/permissions";
import { ChipInput } from "../shared/ChipInput";
import { useFieldRunner, type AgentConfigState } from "../useAgentConfig";
import { FieldStatus } from "../widgets";

const LISTS = [
  { path: "claude.allowed_tools", label: "Always allowed" },
  { path: "claude.disallowed_tools", label: "Never allowed" },
] as const;

export function ToolRules({ doc, save }: { doc: AgentConfig; save: AgentConfigState["save"] }) {
  const [rules, setRules] = useState<Record<string, string[]>>(() => Object.fromEntries(LISTS.map((l) => [l.path, rulesOf(doc, l.path)])));
  const [typed, setTyped] = useState<Record<string, string>>({});
  const runner = useFieldRunner<true>();

  const add = (path: string) => {
    const rule = (typed[path] ?? "").trim();
    if (rule === "") return;
    setRules((r) => ({ ...r, [path]: cleanRules([...r[path], rule]) }));
    setTyped((t) => ({ ...t, [path]: "" }));
  };

  const saveRules = () =>
    void runner.run(true, () =>
      save((current) => setPaths(current, LISTS.map((l) => {
        const list = cleanRules([...rules[l.path], ...((typed[l.path] ?? "").trim() ? [typed[l.path]] : [])]);
        return [l.path, list.length > 0 ? list : undefined] as const;
      })), "Settings: tool rules"),
    );

  return (
    <details className="st-subsection" data-tool-rules>
      <summary className="sk-group-title">Advanced: tool rules</summary>
      <h4 className="st-section-title">Tool rules</h4>
      <p className="st-hint">Rules name a tool, optionally with a pattern, for example Bash(git *), WebFetch or mcp__github__*. Changes apply to a running agent right away.</p>
      {LISTS.map((l) => (
        <ChipInput
          key={l.path}
          label={l.label}
          listLabel={l.label}
          items={rules[l.path]}
          onRemove={(item) => setRules((r) => ({ ...r, [l.path]: r[l.path].filter((x) => x !== item) }))}
          value={typed[l.path] ?? ""}
          onChange={(v) => setTyped((t) => ({ ...t, [l.path]: v }))}
          onAdd={() => add(l.path)}
          addOnBlur
          placeholder="Type a rule and press Enter"
          role={l.path}
        />
      ))}
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-primary" disabled={runner.saving} onClick={saveRules} data-save-tool-rules>
          Save
        </button>
        <FieldStatus runner={runner} />
      </div>
    </details>
  );
}
