// The routine report's words and choices: which routine a key names, when it
// runs next, what each run said, and the counts on record. Pure.

import { parseStamp } from "../chatKeys";
import type { Routine, RoutineDetail, RoutineRun } from "./lists";
import { isAgentRoutine, outcomeWord } from "./routines";
import { durationText } from "./transcript";

/** The routine a view key names: "schedule:<name>" an agent's; otherwise the user's of that name, else an agent's. */
export function routineForKey(routines: readonly Routine[], key: string): Routine | null {
  if (key.startsWith("schedule:")) {
    const name = key.slice("schedule:".length);
    return routines.find((r) => isAgentRoutine(r) && r.name === name) ?? null;
  }
  return routines.find((r) => !isAgentRoutine(r) && r.name === key) ?? routines.find((r) => isAgentRoutine(r) && r.name === key) ?? null;
}

/** A one-off routine of the agent that has already run (or will not). */
export function finishedOneOff(r: Routine): boolean {
  return isAgentRoutine(r) && r.kind === "once" && !!r.status && r.status !== "pending";
}

export type NextRun =
  | { kind: "text"; text: string }
  | { kind: "time"; at: number; share: number; paused: boolean };

/** The "Next run" block: a sentence, or a time with the share of the wait already passed. */
export function nextRunOf(r: Routine, now: number, agentRunning: boolean): NextRun {
  if (finishedOneOff(r)) return { kind: "text", text: "None: it was set to run once" };
  if (r.problem) return { kind: "text", text: isAgentRoutine(r) ? "Not until the problem is fixed" : "Not until it is fixed" };
  if (isAgentRoutine(r) && r.held) return { kind: "text", text: "Held while agent schedules are turned off in Settings" };
  if (r.waiting_for) return { kind: "text", text: r.waiting_for };
  const next = parseStamp(r.next_run);
  if (next !== null) {
    const from = parseStamp(r.last_run_at) ?? next - 3_600_000;
    const span = next - from;
    const share = span > 0 ? Math.min(1, Math.max(0, (now - from) / span)) : 1;
    return { kind: "time", at: next, share, paused: !agentRunning };
  }
  if (r.enabled !== false) return { kind: "text", text: "Only when started by hand" };
  return { kind: "text", text: "Turned off" };
}

/** What a run has to say: its error, its summary, or why there is nothing. */
export function runStory(run: RoutineRun, routine: Routine, agentName: string): string {
  if (run.outcome === "failed") return run.error || "The run failed without saying why.";
  if (run.summary) return run.summary;
  if (run.outcome === "reported" && isAgentRoutine(routine)) return `What ${agentName} said stays in ${routine.origin_label || "its main session"}.`;
  if (run.outcome === "stopped") return "Stopped before it finished.";
  return `${agentName} had nothing to report.`;
}

export function runDuration(run: RoutineRun): string {
  return typeof run.duration_s === "number" ? durationText(run.duration_s, true) : "";
}

const COUNT_WORDS: [string, string][] = [
  ["reported", "reported back"],
  ["quiet", "quiet"],
  ["failed", "failed"],
  ["stopped", "stopped"],
];

/** "No runs yet", or "<n> runs: 3 reported back, 1 failed". */
export function onRecordText(runs: readonly RoutineRun[]): string {
  if (runs.length === 0) return "No runs yet";
  const counts = COUNT_WORDS.map(([outcome, word]) => [runs.filter((r) => r.outcome === outcome).length, word] as const)
    .filter(([n]) => n > 0)
    .map(([n, word]) => `${n} ${word}`);
  return `${runs.length} ${runs.length === 1 ? "run" : "runs"}: ${counts.join(", ")}`;
}

export function runButtonLabel(run: RoutineRun, timeText: string): string {
  return `${timeText}: ${outcomeWord(run.outcome)}`;
}

/** What of a listed routine shows on its report: when it changes, the report reads the routine again. */
export function reportSignature(r: Routine | null): string {
  if (!r) return "";
  return JSON.stringify([r.last_run_at, r.recent.length, r.last_skip, r.problem, r.status, r.held, r.last_error, !!r.running]);
}

/** The selected run: the one chosen while it exists, else the newest. */
export function selectedRunIndex(detail: RoutineDetail | null, chosen: string | null): number {
  const runs = detail?.runs ?? [];
  if (runs.length === 0) return -1;
  const at = chosen === null ? -1 : runs.findIndex((r) => r.started_at === chosen);
  return at >= 0 ? at : runs.length - 1;
}
