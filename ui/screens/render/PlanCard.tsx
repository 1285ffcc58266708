// The agent's plan: one card on the newest message that updated it, and a
// quiet one-line note on older updates.

import type { ToolCallRecord } from "../../core/toolCalls";
import { CheckIcon } from "../common/icons";
import { briefFor } from "./timeline";

function planOf(call: ToolCallRecord) {
  const plan = briefFor(call).plan ?? { steps: [] };
  const total = plan.steps.length;
  const done = plan.steps.filter((s) => s.status === "completed").length;
  return { title: plan.title ?? "Plan", steps: plan.steps, total, done };
}

const STEP_STATE = {
  completed: { state: "done", word: "Done" },
  in_progress: { state: "current", word: "Working" },
  pending: { state: "pending", word: "Not started" },
} as const;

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
            const s = STEP_STATE[step.status] ?? STEP_STATE.pending;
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
