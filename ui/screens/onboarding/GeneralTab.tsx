// The General tab now lives in the settings window (../settings/GeneralTab).
// The frame mounts the settings host under this older name until it imports
// SettingsHost itself.

export { SettingsHost as GeneralSettingsDialog } from "../settings/SettingsHost";
