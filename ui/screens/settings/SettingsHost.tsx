// What the frame mounts once for the page: the settings window, shown while
// the store says it is open.

import { SettingsWindow } from "./SettingsWindow";

export function SettingsHost() {
  return <SettingsWindow />;
}
