// Display preferences and what the screens have selected (settings dialog,
// shown transcript, folded conversation groups).

import type { PrefsSlice, SliceCreator } from "./state";

export const DEFAULT_SETTINGS_TAB = "providers";

export const createPrefsSlice: SliceCreator<PrefsSlice> = (set) => ({
  verbose: true,
  streaming: true,
  appearance: "system",
  devMode: false,
  sessionColumnCollapsed: false,
  sessionGroupFolded: {},
  settingsOpen: false,
  settingsIntent: null,
  settingsLastTab: DEFAULT_SETTINGS_TAB,
  activeSessionSlug: null,
  activeArchivedChat: null,

  setVerbose: (verbose) => set({ verbose }),
  setStreaming: (streaming) => set({ streaming }),
  setAppearance: (appearance) => set({ appearance }),
  setDevMode: (devMode) => set({ devMode }),
  setSessionColumnCollapsed: (sessionColumnCollapsed) => set({ sessionColumnCollapsed }),
  setSessionGroupFolded: (key, folded) =>
    set((s) => (s.sessionGroupFolded[key] === folded ? s : { sessionGroupFolded: { ...s.sessionGroupFolded, [key]: folded } })),
  setSettingsOpen: (settingsOpen) => set({ settingsOpen }),
  setSettingsIntent: (settingsIntent) => set({ settingsIntent }),
  setSettingsLastTab: (settingsLastTab) => set({ settingsLastTab }),
  setActiveSessionSlug: (activeSessionSlug) => set({ activeSessionSlug }),
  setActiveArchivedChat: (activeArchivedChat) => set({ activeArchivedChat }),
});
