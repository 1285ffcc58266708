// What the frame mounts once for the page: the settings window, shown while
// the store says it is open, and the Claude sign-in dialog, shown over
// everything while a sign-in runs or has just failed.

import { ClaudeSignInDialog } from "../../system/ClaudeSignInDialog";
import { SettingsWindow } from "./SettingsWindow";

export function SettingsHost() {
  return (
    <>
      <SettingsWindow />
      <ClaudeSignInDialog />
    </>
  );
}
