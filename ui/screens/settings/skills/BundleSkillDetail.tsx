// The detail of a ready-made skill: what it is, its file rendered, where it
// lives (click to copy) and "Open in editor" on the computer running the backend.

import { useEffect, useState } from "react";
import { api, errorText, openInEditor } from "../../../core/api";
import { useLocalBackend } from "../../../core/bridge";
import { useIsHosted } from "../../../core/deployment";
import { withoutFrontMatter, type BundleSkill } from "../../../core/settings/skills";
import { useCopyAction } from "../../common/clipboard";
import { SkillMarkdown } from "../shared/SkillMarkdown";
import { Loading } from "../widgets";
import { FrontMatterNotice } from "./SkillParts";

function SourcePath({ path }: { path: string }) {
  const [state, copy] = useCopyAction();
  return (
    <button
      type="button"
      className="sk-path"
      title={state === "failed" ? "Copy failed — clipboard unavailable" : "Click to copy path"}
      onClick={() => void copy(path)}
      data-source-path
    >
      <code>{path}</code> {state === "copied" ? "copied ✓" : state === "failed" ? "copy failed" : null}
    </button>
  );
}

export function BundleSkillDetail({ skill }: { skill: BundleSkill }) {
  const hosted = useIsHosted();
  const local = useLocalBackend();
  const [body, setBody] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editorFailed, setEditorFailed] = useState(false);

  useEffect(() => {
    let alive = true;
    api.getSkillBody(skill.qualified).then(
      (text) => alive && setBody(text),
      (err: unknown) => alive && setError(errorText(err)),
    );
    return () => {
      alive = false;
    };
  }, [skill.qualified]);

  const openEditor = async () => {
    if (!skill.sourcePath) return;
    setEditorFailed(!(await openInEditor(skill.sourcePath)));
  };

  return (
    <div className="sk-detail-body" data-bundle-detail={skill.qualified}>
      <h3 className="sk-detail-name">
        {skill.name} <span className="st-badge">{skill.bundle}</span> {skill.autoload && <span className="st-badge">autoload</span>}
      </h3>
      <p className="st-hint">{skill.description}</p>
      <FrontMatterNotice problem={skill.frontMatterError} />
      {!hosted && skill.sourcePath && (
        <div className="st-row">
          <button
            type="button"
            className="btn btn-sm btn-ghost"
            disabled={!local}
            title={local ? undefined : "Only available on the computer running Tamsel's backend"}
            onClick={() => void openEditor()}
            data-open-in-editor
          >
            Open in editor
          </button>
          {editorFailed && <span className="st-status is-error">Tamsel couldn't open the editor.</span>}
        </div>
      )}
      {error ? <p className="st-status is-error">{error}</p> : body === null ? <Loading /> : <SkillMarkdown text={withoutFrontMatter(body)} />}
      {skill.sourcePath && <SourcePath path={skill.sourcePath} />}
    </div>
  );
}
