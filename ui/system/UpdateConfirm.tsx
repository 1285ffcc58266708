// The question asked before restarting to update while agents still work.
// Whichever screen started the flow shows it.

import { ConfirmDialog } from "../screens/common/ConfirmDialog";
import type { UpdateFlowHandle } from "../core/update/useUpdateFlow";

export function busyBody(names: readonly string[]): string {
  const still = names.length > 0 ? `Still working: ${names.join(", ")}. ` : "";
  return `${still}Restarting now stops what they're doing. What you already sent them is kept.`;
}

export function UpdateConfirm({ flow }: { flow: UpdateFlowHandle }) {
  if (!flow.dialogOpen) return null;
  return (
    <ConfirmDialog
      title="Some agents are still working"
      body={busyBody(flow.busyNames)}
      confirmLabel="Restart anyway"
      cancelLabel="Not now"
      onConfirm={flow.restartAnyway}
      onCancel={flow.notNow}
    />
  );
}
