// What the frame mounts once for the page: the settings window, shown while
// the store says it is open, and the Claude sign-in dialog, shown over
// everything while a sign-in runs or has just failed.
//
// The settings window and its tabs are a good part of the interface's code,
// and nothing of them is drawn until the user opens the window: they load on
// their own, after the first screen, so that the start-up does not read and
// run them. They are fetched once the page has settled, so the window opens
// without a wait.

import { lazy, Suspense, useEffect } from "react";
import { useChatStore } from "../../core/store";
import { ClaudeSignInDialog } from "../../system/ClaudeSignInDialog";
// The window's style sheets stay with the page's own, where they always were:
// other screens use some of their classes, and the order of the rules is kept.
import "../../system/localModel.css";
import "../agentRemoval/agentRemoval.css";
import "./skills/skills.css";
import "../../system/updates.css";
import "./shared/shared.css";
import "./settings.css";

/** How long after the frame is shown the settings window's code is fetched. */
export const SETTINGS_PRELOAD_MS = 2000;

const loadSettingsWindow = () => import("./SettingsWindow");
const SettingsWindow = lazy(() => loadSettingsWindow().then((m) => ({ default: m.SettingsWindow })));

export function SettingsHost() {
  const open = useChatStore((s) => s.settingsOpen);
  useEffect(() => {
    const timer = setTimeout(() => void loadSettingsWindow(), SETTINGS_PRELOAD_MS);
    return () => clearTimeout(timer);
  }, []);
  return (
    <>
      {open && (
        <Suspense fallback={null}>
          <SettingsWindow />
        </Suspense>
      )}
      <ClaudeSignInDialog />
    </>
  );
}
