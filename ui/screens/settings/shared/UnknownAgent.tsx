// What an agent tab shows for a slug the daemon does not know: the sentence,
// and outside hosted deployments the command that creates the agent (its
// slug quoted, the token read from the token file when it runs).

import { useIsHosted } from "../../../core/deployment";
import { createAgentCommand } from "../../../core/settings/shellCommands";
import { CommandBlock } from "./CommandBlock";

export function UnknownAgent({ slug }: { slug: string }) {
  const hosted = useIsHosted();
  const command = hosted ? null : createAgentCommand(slug);
  return (
    <div className="st-panel" data-unknown-agent>
      <p className="st-status is-error" role="alert">
        No agent named '{slug}'.
      </p>
      {command && (
        <>
          <p className="st-hint">To create it, run this on the computer running Tamsel's backend:</p>
          <CommandBlock command={command} role="create-agent" />
        </>
      )}
    </div>
  );
}
