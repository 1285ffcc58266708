// The slash-command menu over the box: the rows the typed text shows and the
// selected row, back at the top whenever the rows or the chat change.

import { useEffect, useMemo, useState } from "react";
import { commandMenuRows, type SlashCommand } from "../../core/composer/commands";
import { useDeploymentStore } from "../../core/deployment";

export interface CommandMenu {
  rows: SlashCommand[];
  open: boolean;
  selected: number;
  select: (row: number) => void;
}

export function useCommandMenu(text: string, group: boolean, resetKey: string): CommandMenu {
  const deployment = useDeploymentStore((s) => s.deployment);
  const cloudClaudeLogin = useDeploymentStore((s) => s.cloudClaudeLogin);
  const authMode = useDeploymentStore((s) => s.authMode);
  const [selected, setSelected] = useState(0);
  const rows = useMemo(
    () => commandMenuRows(text, { group, deployment, cloudClaudeLogin, authMode }),
    [text, group, deployment, cloudClaudeLogin, authMode],
  );
  const signature = rows.map((r) => r.command).join("|");
  useEffect(() => setSelected(0), [signature, resetKey]);
  return { rows, open: rows.length > 0, selected, select: setSelected };
}
