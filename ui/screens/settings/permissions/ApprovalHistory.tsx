// "Approval history": each time the agent asked to use a tool (and each mode
// change), newest first, 50 at a time, filtered by who answered. A page that
// comes back for an older filter or agent is dropped.

import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText } from "../../../core/api";
import { useIsHosted } from "../../../core/deployment";
import { settingsChain } from "../../../core/settings/saveChain";
import { decidedBy, decisionOutcome, decisionTime, isModeChange, modeChangeBy, readDecisions, toolLabel, withNextPage, type Decision } from "../../../core/settings/permissions";
import { Section, SelectField } from "../widgets";

export const PAGE_SIZE = 50;

const HINT =
  "Each time this agent asked to use a tool, and each time an earlier Allow in this chat let one through, newest first, kept for about a year. A change of its permission mode made here or in Telegram is listed too, under Answered by a person. Things it may do without asking aren't listed: reads in its workspace, what your permission mode lets through (file edits on Auto-edit, everything on Full Permissions), the rules under Advanced: tool rules, browsing (unless you set the browser to confirm each action), Tamsel CRM tools and read-only requests to a site its key is already set up for.";
const HOSTED_HINT =
  "Each time this agent asked to use a tool, and each time an earlier Allow in this chat let one through, newest first, kept for about a year. Things it may do without asking aren't listed: reads in its workspace, the rules under Advanced: tool rules, browsing that isn't set to confirm each action, Tamsel CRM tools and read-only requests to a site its key is already set up for.";

const SHOW = [
  { value: "all", label: "All" },
  { value: "people", label: "Answered by a person" },
  { value: "denied", label: "Denied" },
];

function Row({ record, loaded }: { record: Decision; loaded: readonly Decision[] }) {
  if (isModeChange(record)) {
    return (
      <li className="st-list-row" data-decision-row={record.id} data-mode-change>
        <span className="st-muted">{decisionTime(record.at)}</span>
        <span className="st-list-row-main">Mode changed: {record.summary}</span>
        <span className="st-muted">{modeChangeBy(record)}</span>
      </li>
    );
  }
  const outcome = decisionOutcome(record, loaded);
  return (
    <li className="st-list-row" data-decision-row={record.id}>
      <span className="st-muted">{decisionTime(record.at)}</span>
      <span className="st-list-row-main">
        <strong>{toolLabel(record.tool)}</strong> <code className="st-mono">{record.summary}</code>
      </span>
      <span className={record.decision === "deny" ? "st-status is-error" : "st-status"}>{outcome}</span>
      <span className="st-muted">{decidedBy(record)}</span>
    </li>
  );
}

export function ApprovalHistory({ agentId }: { agentId: string }) {
  const hosted = useIsHosted();
  const [show, setShow] = useState("all");
  const [records, setRecords] = useState<Decision[] | null>(null);
  const [next, setNext] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const generation = useRef(0);

  const loadFirst = useCallback(() => {
    const mine = ++generation.current;
    setRecords(null);
    setNext(null);
    setError(null);
    api.permissionDecisions(agentId, { limit: PAGE_SIZE, show }).then(
      (reply) => {
        if (mine !== generation.current) return;
        setRecords(readDecisions(Array.isArray(reply.decisions) ? reply.decisions : []));
        setNext(typeof reply.next === "string" && reply.next !== "" ? reply.next : null);
      },
      (err: unknown) => mine === generation.current && setError(errorText(err)),
    );
  }, [agentId, show]);

  useEffect(() => {
    loadFirst();
    // A mode changed here is a new record: show it.
    return settingsChain.onChange(agentId, () => loadFirst());
  }, [agentId, loadFirst]);

  const loadMore = async () => {
    if (!next) return;
    const mine = generation.current;
    setLoadingMore(true);
    try {
      const reply = await api.permissionDecisions(agentId, { limit: PAGE_SIZE, cursor: next, show });
      if (mine !== generation.current) return;
      setRecords((r) => withNextPage(r ?? [], Array.isArray(reply.decisions) ? reply.decisions : []));
      setNext(typeof reply.next === "string" && reply.next !== "" ? reply.next : null);
    } catch (err) {
      if (mine === generation.current) setError(errorText(err));
    } finally {
      setLoadingMore(false);
    }
  };

  return (
    <Section title="Approval history" hint={hosted ? HOSTED_HINT : HINT} role="approval-history">
      <p className="st-hint">Known keys are hidden. Anything else in a command is kept as it was typed.</p>
      <SelectField label="Show" value={show} choices={SHOW} onChange={setShow} role="approval-show" />
      {error ? (
        <p className="st-status is-error">Couldn't load the approval history: {error}</p>
      ) : records === null ? (
        <p className="st-muted">Loading…</p>
      ) : records.length === 0 ? (
        <p className="st-muted">Nothing yet. Each time this agent asks to use a tool, the answer appears here.</p>
      ) : (
        <ul className="st-list-rows" data-approval-list>
          {records.map((r) => (
            <Row key={r.id} record={r} loaded={records} />
          ))}
        </ul>
      )}
      {next && records && (
        <button type="button" className="btn btn-sm btn-ghost" disabled={loadingMore} onClick={() => void loadMore()}>
          Load more
        </button>
      )}
    </Section>
  );
}
