// The column's other rows: a group's header, a session row and a routine row.

import { memo, type ReactNode } from "react";
import type { SessionRow as SessionRowData } from "../../core/api/types";
import { relativeAge, rowTitle, sessionRowShowsAge, watchChannelOf } from "../../core/chatList";
import type { Routine } from "../../core/conversations/lists";
import { isAgentRoutine, outcomeWord, pipsLabel, routineDimmed, routineTag, routineTooltip, routineWhen } from "../../core/conversations/routines";
import { ChatIcon, ChevronDownIcon, ChevronRightIcon, FlameIcon, SendIcon } from "../common/icons";

export function GroupHeader({
  icon,
  label,
  count,
  note,
  folded,
  running,
  pulseLabel = false,
  onToggle,
  group,
}: {
  icon?: ReactNode;
  label: string;
  count: number;
  note?: string;
  folded: boolean;
  running: boolean;
  /** Routines show their running rows by a pulse of the label instead of a flame. */
  pulseLabel?: boolean;
  onToggle: () => void;
  group: string;
}) {
  const showRunning = folded && running;
  return (
    <button type="button" className="conv-group-head" aria-expanded={!folded} onClick={onToggle} data-group-head={group}>
      {icon}
      <span className={`conv-group-label${showRunning && pulseLabel ? " is-pulsing" : ""}`}>{label}</span>
      <span className="conv-group-count">{count}</span>
      {note && <span className="conv-group-note">{note}</span>}
      {showRunning && !pulseLabel && <FlameIcon size={12} className="flame-icon" aria-label="running" />}
      <span className="conv-group-chevron">{folded ? <ChevronRightIcon size={12} /> : <ChevronDownIcon size={12} />}</span>
    </button>
  );
}

export const SessionRow = memo(function SessionRow({
  row,
  selected,
  running,
  now,
  onChoose,
}: {
  row: SessionRowData;
  selected: boolean;
  running: boolean;
  now: number;
  onChoose: (row: SessionRowData) => void;
}) {
  const { title, subtitle } = rowTitle(row);
  const channel = watchChannelOf(row);
  const age = sessionRowShowsAge(row) ? relativeAge(row.last_message_at, now) : "";
  return (
    <div className={`conv-row${selected ? " is-selected" : ""}`} data-session-row={row.slug} data-selected={selected ? "true" : "false"}>
      <button type="button" className="conv-row-btn" title={title} onClick={() => onChoose(row)}>
        {channel && (channel === "telegram" ? <SendIcon size={13} className="conv-row-icon" /> : <ChatIcon size={13} className="conv-row-icon" />)}
        <span className="conv-row-text">
          <span className="conv-row-title">{title}</span>
          {subtitle && <span className="conv-row-sub">{subtitle}</span>}
        </span>
        {running ? (
          <span className="spinner conv-spinner" role="img" aria-label="Answering" />
        ) : row.unread && !selected ? (
          <span className="conv-dot is-unread" role="img" aria-label="New messages" />
        ) : (
          age && <span className="conv-age">{age}</span>
        )}
      </button>
    </div>
  );
});

export const RoutineRow = memo(function RoutineRow({
  routine,
  routineKey,
  selected,
  running,
  now,
  onChoose,
}: {
  routine: Routine;
  routineKey: string;
  selected: boolean;
  running: boolean;
  now: number;
  onChoose: (key: string) => void;
}) {
  const tag = routineTag(routine, now);
  const recent = routine.recent.slice(-5);
  return (
    <div
      className={`conv-row conv-routine${selected ? " is-selected" : ""}${routineDimmed(routine) ? " is-dimmed" : ""}`}
      data-routine-row={routineKey}
      data-selected={selected ? "true" : "false"}
    >
      <button type="button" className="conv-row-btn" title={routineTooltip(routine, now).join("\n")} onClick={() => onChoose(routineKey)}>
        <span className="conv-row-text">
          <span className={`conv-row-title conv-mono${running ? " is-pulsing" : ""}`}>{routine.name}</span>
          {isAgentRoutine(routine) && (
            <span className="conv-row-sub">
              Set by your agent in {routine.origin_label || "its main session"} · {routineWhen(routine)}
            </span>
          )}
          {recent.length > 0 && (
            <span className="conv-pips" role="img" aria-label={pipsLabel(recent)}>
              {recent.map((o, i) => (
                <span key={i} className="conv-pip" data-outcome={o} title={outcomeWord(o)} />
              ))}
            </span>
          )}
        </span>
        {tag.text && (
          <span className={`conv-tag${tag.failed ? " is-failed" : ""}`} data-routine-tag>
            {tag.text}
          </span>
        )}
      </button>
    </div>
  );
});
