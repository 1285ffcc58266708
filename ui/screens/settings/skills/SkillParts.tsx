// Parts of an own skill's detail: a pending proposal with its line diffs, the
// skill's files, and its history of versions.

import { useEffect, useState } from "react";
import { api, errorText, isNotFoundError } from "../../../core/api";
import { lineDiff } from "../../../core/settings/lineDiff";
import { shortDate, versionAuthor, withoutFrontMatter, type OwnSkill, type Proposal, type SkillHistory } from "../../../core/settings/skills";
import { SkillMarkdown } from "../shared/SkillMarkdown";
import { Loading } from "../widgets";

interface FileChange {
  path: string;
  before: string;
  after: string;
}

function useProposalFiles(agentId: string, name: string, proposal: Proposal) {
  const [files, setFiles] = useState<FileChange[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    const current = (path: string) =>
      api.getOwnSkillBody(agentId, name, { file: path }).catch((err: unknown) => {
        // A file the proposal adds does not exist yet.
        if (isNotFoundError(err)) return "";
        throw err;
      });
    Promise.all(
      proposal.filesChanged.map(async (path) => ({
        path,
        before: await current(path),
        after: await api.getOwnSkillBody(agentId, name, { proposal: proposal.id, file: path }),
      })),
    ).then(
      (loaded) => alive && setFiles(loaded),
      (err: unknown) => alive && setError(errorText(err)),
    );
    return () => {
      alive = false;
    };
  }, [agentId, name, proposal]);
  return { files, error };
}

export function ProposalView({
  agentId,
  skill,
  proposal,
  busy,
  act,
}: {
  agentId: string;
  skill: OwnSkill;
  proposal: Proposal;
  busy: boolean;
  act: (work: () => Promise<unknown>) => void;
}) {
  const { files, error } = useProposalFiles(agentId, skill.name, proposal);
  return (
    <div className="sk-proposal" data-proposal={proposal.id}>
      {error && <p className="st-status is-error">{error}</p>}
      {!files && !error && <Loading />}
      {files?.map((f) => (
        <div key={f.path} className="sk-proposal-file" data-proposal-file={f.path}>
          <p className="sk-file-path">
            <code>{f.path}</code>
          </p>
          {proposal.kind === "patch" ? (
            <pre className="sk-diff" data-diff>
              {lineDiff(f.before, f.after).map((l, i) => (
                <span key={i} className={`sk-diff-line${l.mark === "+" ? " is-add" : l.mark === "-" ? " is-del" : ""}`}>
                  {l.mark} {l.text}
                  {"\n"}
                </span>
              ))}
            </pre>
          ) : (
            <pre className="sk-plain">{f.after}</pre>
          )}
        </div>
      ))}
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => act(() => api.approveOwnSkill(agentId, skill.name, proposal.id))} data-approve-proposal>
          Approve
        </button>
        <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => act(() => api.declineOwnSkill(agentId, skill.name, proposal.id))} data-decline-proposal>
          Decline
        </button>
      </div>
    </div>
  );
}

export function SkillFiles({ agentId, skill, version }: { agentId: string; skill: OwnSkill; version: number }) {
  const [file, setFile] = useState("SKILL.md");
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    setText(null);
    setError(null);
    api.getOwnSkillBody(agentId, skill.name, { file }).then(
      (t) => alive && setText(t),
      (err: unknown) => alive && setError(errorText(err)),
    );
    return () => {
      alive = false;
    };
  }, [agentId, skill.name, file, version]);
  return (
    <div className="sk-files" data-skill-files>
      <div className="st-row">
        {["SKILL.md", ...skill.files.filter((f) => f !== "SKILL.md")].map((f) => (
          <button key={f} type="button" className={`btn btn-sm ${f === file ? "btn-primary" : "btn-ghost"}`} onClick={() => setFile(f)}>
            {f}
          </button>
        ))}
      </div>
      {error ? (
        <p className="st-status is-error">{error}</p>
      ) : text === null ? (
        <p className="st-muted">Loading…</p>
      ) : file === "SKILL.md" ? (
        <SkillMarkdown text={withoutFrontMatter(text)} />
      ) : (
        <pre className="sk-plain">{text}</pre>
      )}
    </div>
  );
}

export function HistoryList({
  agentId,
  agentName,
  skill,
  history,
  busy,
  act,
}: {
  agentId: string;
  agentName: string;
  skill: OwnSkill;
  history: SkillHistory;
  busy: boolean;
  act: (work: () => Promise<unknown>) => void;
}) {
  return (
    <div className="sk-history" data-skill-history>
      <h4 className="sk-group-title">History</h4>
      {history.versions.map((v) => (
        <div key={v.n} className="sk-version" data-version={v.n}>
          <span className="sk-version-n">Version {v.n}</span>
          <span className="st-muted">{shortDate(typeof v.at === "string" || typeof v.at === "number" ? v.at : null)}</span>
          <span>{versionAuthor(v.by, agentName)}</span>
          {v.reason && <span className="st-muted">{v.reason}</span>}
          {v.kept && v.n !== history.current && (
            <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => act(() => api.restoreOwnSkill(agentId, skill.name, v.n))}>
              Restore this version
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

/** Why the front matter of SKILL.md could not be read, in the daemon's words; the file is as it was. */
export function FrontMatterNotice({ problem }: { problem: string | null }) {
  if (!problem) return null;
  return (
    <p className="st-warning" data-front-matter-error>
      {problem}
    </p>
  );
}
