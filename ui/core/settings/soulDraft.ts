// Unsaved edits of an agent's soul file. The agent rewrites the file itself as
// it learns, so a draft remembers the file text it was started from: when the
// file on disk has moved on since, the screen says so before a save could
// overwrite the agent's own edits.

export interface SoulDraft {
  text: string;
  /** The file text the draft was started from; unknown for drafts kept by older versions. */
  base?: string;
}

export interface SoulView {
  /** What the editor shows. */
  text: string;
  /** The editor differs from the file. */
  dirty: boolean;
  /** The file changed since the draft began (or the draft does not say what it began from). */
  fileChanged: boolean;
  /** The stored draft equals the file and should be forgotten. */
  dropDraft: boolean;
}

/** What the Personality tab shows for the file on disk and the stored draft. */
export function soulView(file: string, draft: SoulDraft | undefined): SoulView {
  if (!draft) return { text: file, dirty: false, fileChanged: false, dropDraft: false };
  if (draft.text === file) return { text: file, dirty: false, fileChanged: false, dropDraft: true };
  return { text: draft.text, dirty: true, fileChanged: draft.base !== file, dropDraft: false };
}

/**
 * The draft to store after an edit: none when the text is back to the file,
 * else the text with the base it started from (the file as loaded for a new
 * draft).
 */
export function nextSoulDraft(text: string, file: string, current: SoulDraft | undefined): SoulDraft | undefined {
  if (text === file) return undefined;
  return { text, base: current ? current.base : file };
}

export const SOUL_CHANGED_LINE =
  "The agent has changed this file since you started editing. Your draft is shown; Discard shows the file as it is now, Save replaces it with your draft.";

export const SOUL_CHANGED_AT_SAVE =
  "The file changed on disk while you were editing. Nothing was saved: look it over, then save again to replace it with your draft.";
