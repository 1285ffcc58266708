// A collapsible group of tool calls (and the notes loaded before answering),
// summarised in one line: "Read 2 files, ran 1 command · 1.4s".

import { useState } from "react";
import type { ContextChip } from "../../core/store/types";
import type { ToolCallRecord } from "../../core/toolCalls";
import { keyField } from "../../core/toolCalls";
import { ChevronRightIcon } from "../common/icons";
import { StatusIcon, StatusWord } from "../common/status";
import { briefFor, formatDuration, groupDurationMs, groupStatus, prettifyToolName, workLabel } from "./timeline";

function LineDelta({ call }: { call: ToolCallRecord }) {
  const brief = briefFor(call);
  if (brief.kind !== "edit" && brief.kind !== "write") return null;
  if (typeof brief.added !== "number" && typeof brief.removed !== "number") return null;
  return (
    <span className="call-delta">
      <span className="call-added">+{brief.added ?? 0}</span>
      {typeof brief.removed === "number" && <span className="call-removed"> −{brief.removed}</span>}
    </span>
  );
}

export function CallRow({ call }: { call: ToolCallRecord }) {
  const [open, setOpen] = useState(false);
  const hasInput = !!call.input && Object.keys(call.input).length > 0;
  const key = keyField(call);
  return (
    <li className="call-row" data-tool-call={call.name} data-status={call.status}>
      <div className="call-line">
        <StatusIcon status={call.status} size={13} />
        <span className="call-name">{prettifyToolName(call.name)}</span>
        {key && (
          <span className="call-key" title={key}>
            {key}
          </span>
        )}
        <LineDelta call={call} />
        <StatusWord status={call.status} />
        {hasInput && (
          <button
            type="button"
            className={`call-toggle${open ? " is-open" : ""}`}
            aria-expanded={open}
            aria-label={open ? "Hide input" : "Show input"}
            onClick={() => setOpen((o) => !o)}
          >
            <ChevronRightIcon size={13} />
          </button>
        )}
      </div>
      {open && hasInput && <pre className="call-input">{JSON.stringify(call.input, null, 2)}</pre>}
    </li>
  );
}

function ContextRow({ chip }: { chip: ContextChip }) {
  return (
    <li className={`call-row context-row${chip.ok ? "" : " is-error"}`} data-context-chip>
      <div className="call-line">
        <StatusIcon status={chip.ok ? "done" : "error"} size={13} />
        {chip.ok ? (
          <span className="call-key-plain">
            <span className="call-name">{chip.kind === "read" ? "Read" : "Loaded"}</span> {chip.sourcePath}
          </span>
        ) : (
          <span className="call-key-plain context-failed">
            {`Couldn't load ${chip.sourcePath}${chip.detail ? `: ${chip.detail}` : ""}`}
          </span>
        )}
      </div>
    </li>
  );
}

export function WorkGroup({ calls, chips }: { calls: ToolCallRecord[]; chips: ContextChip[] }) {
  const [open, setOpen] = useState(false);
  const status = groupStatus(calls);
  const running = status === "running";
  const label = workLabel(calls, chips.length, running);
  const duration = running ? null : groupDurationMs(calls);
  return (
    <div className={`work-group${open ? " is-open" : ""}`} data-work-group data-status={status}>
      <button type="button" className="work-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <StatusIcon status={status} size={14} />
        <span className="work-label">{label}</span>
        <StatusWord status={status} />
        {running ? (
          <span className="work-meta work-running">running</span>
        ) : duration !== null ? (
          <span className="work-meta">{formatDuration(duration)}</span>
        ) : null}
        <ChevronRightIcon size={14} className="work-chevron" />
      </button>
      {open && (
        <ul className="work-list">
          {calls.map((c, i) => (
            <CallRow key={c.toolUseId ?? `${c.name}-${i}`} call={c} />
          ))}
          {chips.map((chip, i) => (
            <ContextRow key={`chip-${i}`} chip={chip} />
          ))}
        </ul>
      )}
    </div>
  );
}
