// "Connected apps": the outside accounts this agent can use (Google, Microsoft
// Teams), and the Tamsel account's team page, which the desktop app opens in
// a window of its own.

import { useState } from "react";
import { isDesktopShell, openTeams } from "../../../core/bridge";
import { messageOf } from "../../../core/guards";
import type { PanelProps } from "../panels";
import { useAgentConfig } from "../useAgentConfig";
import { Section } from "../widgets";
import { GoogleSection } from "./GoogleSection";
import { TeamsSection } from "./TeamsSection";

function TeamPage() {
  const [error, setError] = useState<string | null>(null);
  if (!isDesktopShell()) return null;
  const open = async () => {
    setError(null);
    try {
      await openTeams();
    } catch (err) {
      setError(`Tamsel couldn't open the team page: ${messageOf(err) || String(err)}`);
    }
  };
  return (
    <Section title="Your Tamsel team" hint="Invite people and manage your Tamsel account's team. It opens in a window of its own." role="team-page">
      <button type="button" className="btn btn-sm btn-ghost" onClick={() => void open()} data-open-teams>
        Open team page
      </button>
      {error && (
        <p className="st-status is-error" role="alert">
          {error}
        </p>
      )}
    </Section>
  );
}

export function AppsTab({ agentId }: PanelProps) {
  const config = useAgentConfig(agentId);
  return (
    <div className="st-panel" data-apps-tab>
      <p className="st-hint">Connect outside accounts to this agent. Each connection belongs to this agent only.</p>
      <GoogleSection key={`google-${agentId}`} agentId={agentId} save={config.save} />
      <TeamsSection key={`teams-${agentId}`} agentId={agentId} />
      <TeamPage />
    </div>
  );
}
