// "Skills": the learning-mode bar, the list of the agent's own skills, the
// bundles and the archive, and the detail of the chosen skill.

import { useCallback, useEffect, useState } from "react";
import { api, errorText, isNotFoundError } from "../../../core/api";
import type { LearningMode } from "../../../core/api/types";
import { setPath } from "../../../core/settings/configDoc";
import { settingsChain } from "../../../core/settings/saveChain";
import { activeSummary, LEARNING_MODE_CHOICES, readSkills, searchSkills, type Skills } from "../../../core/settings/skills";
import type { PanelProps } from "../panels";
import { NotEnforced } from "../shared/NotEnforced";
import { UnknownAgent } from "../shared/UnknownAgent";
import { useFieldRunner } from "../useAgentConfig";
import { FieldStatus, Loading } from "../widgets";
import { BundleSkillDetail } from "./BundleSkillDetail";
import { OwnSkillDetail } from "./OwnSkillDetail";
import { SkillList, type SkillChoice } from "./SkillList";
import "./skills.css";

function LearningModeBar({ agentId, agentName, mode, onSaved }: { agentId: string; agentName: string; mode: LearningMode; onSaved: () => void }) {
  const runner = useFieldRunner<LearningMode>();
  const shown = runner.pending?.value ?? mode;
  const choose = async (next: LearningMode) => {
    const done = await runner.run(next, () => settingsChain.save(agentId, { transform: (doc) => setPath(doc, "learned_skills.mode", next), description: `Learned skills: ${next}` }));
    if (done) onSaved();
  };
  return (
    <div className="sk-modebar" data-setting="learned-skills-mode">
      <label htmlFor="sk-mode" className="field-label">
        When {agentName} adds or changes a skill
      </label>
      <select id="sk-mode" className="input st-select" value={shown} disabled={runner.saving} onChange={(e) => void choose(e.target.value as LearningMode)}>
        {LEARNING_MODE_CHOICES.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
      <FieldStatus runner={runner} />
      <NotEnforced setting="learned_skills.mode" />
    </div>
  );
}

export function SkillsTab({ agentId, agentName }: PanelProps) {
  const [skills, setSkills] = useState<Skills | null>(null);
  const [loadError, setLoadError] = useState<{ unknown: boolean; text: string } | null>(null);
  const [query, setQuery] = useState("");
  const [choice, setChoice] = useState<SkillChoice | null>(null);

  const load = useCallback(async () => {
    try {
      const listing = await api.listSkills(agentId);
      setSkills(readSkills(listing));
      setLoadError(null);
    } catch (err) {
      setLoadError({ unknown: isNotFoundError(err), text: errorText(err) });
    }
  }, [agentId]);

  useEffect(() => {
    setSkills(null);
    setChoice(null);
    void load();
  }, [load]);

  if (loadError?.unknown) return <UnknownAgent slug={agentId} />;
  if (loadError && !skills) return <p className="st-status is-error">{loadError.text}</p>;
  if (!skills) return <Loading />;

  const shown = searchSkills(skills, query);
  const bundleSkill = choice?.kind === "bundle" ? skills.bundles.flatMap((b) => b.skills).find((s) => s.qualified === choice.qualified) : undefined;
  const ownSkill = choice?.kind === "own" ? skills.own.find((s) => s.name === choice.name) : undefined;

  return (
    <div className="st-panel sk-tab" data-skills-tab>
      <LearningModeBar agentId={agentId} agentName={agentName} mode={skills.learningMode} onSaved={() => void load()} />
      {loadError && <p className="st-status is-error">{loadError.text}</p>}
      <div className="sk-columns">
        <SkillList agentId={agentId} agentName={agentName} skills={shown} query={query} onQuery={setQuery} choice={choice} onChoose={setChoice} reload={load} />
        <div className="sk-detail" data-skill-detail>
          {bundleSkill ? (
            <BundleSkillDetail key={bundleSkill.qualified} skill={bundleSkill} />
          ) : ownSkill ? (
            <OwnSkillDetail key={ownSkill.name} agentId={agentId} agentName={agentName} skill={ownSkill} reload={load} />
          ) : (
            <div className="sk-empty">
              <p>Select a skill to view details.</p>
              <p className="st-muted" data-active-summary>
                {activeSummary(skills, agentName)}
              </p>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
