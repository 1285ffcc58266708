// The agent's stored secrets (names and where each comes from, never values),
// loaded once per agent and refreshed after every change.

import { useCallback, useEffect, useState } from "react";
import { api } from "../../../core/api";
import { readStoredSecrets, type StoredSecret } from "../../../core/settings/agentSecrets";

export function useStoredSecrets(agentId: string): { stored: StoredSecret[] | null; refresh: () => Promise<void> } {
  const [stored, setStored] = useState<StoredSecret[] | null>(null);
  const refresh = useCallback(async () => {
    try {
      setStored(readStoredSecrets(await api.listAgentSecrets(agentId)));
    } catch {
      // Unknown stays unknown: the fields wait rather than claim a key is missing.
    }
  }, [agentId]);
  useEffect(() => {
    setStored(null);
    void refresh();
  }, [refresh]);
  return { stored, refresh };
}
