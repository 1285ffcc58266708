// The agent's plan: one card on the newest message that updated it, and a
// quiet one-line note on older updates.

import type { ToolCallRecord } from "../../core/toolCalls";
import { CheckIcon } from "../common/icons";
import { briefFor } from "./timeline";

function planOf(call: ToolCallRecord) {
  const plan = briefFor(call).plan;
  // A brief saved by an older page may not have this shape: read what is usable.
  const steps = (Array.isArray(plan?.steps) ? plan.steps : [])
    .filter((s) => typeof s === "object" && s !== null)
    .map((s) => ({ label: typeof s.label === "string" ? s.label : "", status: s.status }));
  const total = steps.length;
  const done = steps.filter((s) => s.status === "completed").length;
  const title = typeof plan?.title === "string" && plan.title.trim() !== "" ? plan.title : "Plan";
  return { title, steps, total, done };
}

const STEP_STATE = {
  completed: { state: "done", word: "Done" },
  in_progress: { state: "current", word: "Working" },
  pending: { state: "pending", word: "Not started" },
} as const;

/** A step's state; anything but a known status name reads as not started. */
export function stepState(status: unknown): (typeof STEP_STATE)[keyof typeof STEP_STATE] {
  return typeof status === "string" && Object.hasOwn(STEP_STATE, status) ? STEP_STATE[status as keyof typeof STEP_STATE] : STEP_STATE.pending;
}

export function PlanCard({ call }: { call: ToolCallRecord }) {
  const { title, steps, total, done } = planOf(call);
  const percent = total > 0 ? Math.round((done / total) * 100) : 0;
  return (
    <section className="plan-card" data-plan-card aria-label={title}>
      <header className="plan-head">
        <span className="plan-title">{title}</span>
        {total > 0 && (
          <span className="plan-count">
            {done} of {total}
          </span>
        )}
      </header>
      {total > 0 && (
        <div className="plan-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <span className="plan-progress-fill" style={{ width: `${percent}%` }} />
        </div>
      )}
      {total > 0 && (
        <ol className="plan-steps">
          {steps.map((step, i) => {
            const s = stepState(step.status);
            return (
              <li key={i} className="plan-step" data-step-state={s.state}>
                <span className="plan-step-mark" aria-hidden="true">
                  {s.state === "done" ? <CheckIcon size={12} /> : null}
                </span>
                <span className="plan-step-label">
                  {step.label}
                  <span className="visually-hidden">, {s.word}</span>
                </span>
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}

export function PlanUpdateLine({ call }: { call: ToolCallRecord }) {
  const { total, done } = planOf(call);
  return (
    <div className="plan-update" data-plan-update>
      <CheckIcon size={13} />
      <span>
        Updated the plan · {done} of {total}
      </span>
    </div>
  );
}
