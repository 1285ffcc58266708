// The active agent's run state as the chat view shows it while the agent is
// not running: reconnecting, failed, disabled, crashed or simply stopped.

export interface SupervisorView {
  status: string;
  supervisorState: "failed" | "ok";
  restartCount: number;
}

export type GateKind = "reconnecting" | "failed" | "disabled" | "crashed" | "stopped";

export interface Gate {
  kind: GateKind;
  retryCount: number;
}

export function computeGate(input: {
  view?: SupervisorView;
  recordStatus?: string;
  connecting: boolean;
  disabled: boolean;
  /** The agent's `enabled` setting: true, false or unknown (null). */
  enabled: boolean | null;
}): Gate {
  const status = input.view?.status ?? input.recordStatus ?? "stopped";
  const count = input.view?.restartCount ?? 0;
  const disabled = input.disabled || input.enabled === false;
  if (input.connecting || status === "starting" || status === "stopping") return { kind: "reconnecting", retryCount: count };
  if (input.view?.supervisorState === "failed") return { kind: "failed", retryCount: count };
  if (disabled) return { kind: "disabled", retryCount: 0 };
  if (status === "crashed" || count > 0) return { kind: "crashed", retryCount: count };
  return { kind: "stopped", retryCount: 0 };
}
