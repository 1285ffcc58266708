// The settings window's requests and the unsaved soul drafts. Opening the
// window takes an optional one-shot intent (tab and agent) that the window
// consumes; a draft is kept with the file text it was started from.

import type { SettingsSlice, SliceCreator } from "./state";

export const createSettingsSlice: SliceCreator<SettingsSlice> = (set) => ({
  openSettings(intent) {
    set(intent ? { settingsOpen: true, settingsIntent: intent } : { settingsOpen: true });
  },

  closeSettings() {
    set({ settingsOpen: false, settingsIntent: null });
  },

  setSoulDraft(agent, draft) {
    set((s) => {
      const current = s.agentOverrides[agent];
      if (current?.soulDraft === draft?.text && current?.soulDraftBase === draft?.base) return s;
      const merged = { ...current };
      if (draft) {
        merged.soulDraft = draft.text;
        if (draft.base === undefined) delete merged.soulDraftBase;
        else merged.soulDraftBase = draft.base;
      } else {
        delete merged.soulDraft;
        delete merged.soulDraftBase;
      }
      const agentOverrides = { ...s.agentOverrides };
      if (Object.keys(merged).length === 0) delete agentOverrides[agent];
      else agentOverrides[agent] = merged;
      return { agentOverrides };
    });
  },
});
