// Taking a conversation away: as a file where the user chooses (the desktop's
// own save dialog inside the app, a download in a plain browser), or as
// Markdown on the clipboard. The daemon writes the file's text; the toast says
// what happened.

import { api } from "../../core/api";
import { errorText } from "../../core/api/base";
import type { ExportFormat, ExportedFile } from "../../core/api/types";
import { isDesktopShell, saveFile } from "../../core/bridge";
import { getUserTimeZone } from "../../core/connection/helpers";
import { copyText } from "../common/clipboard";
import { showToast } from "../common/Toast";

/** What to export: an agent's conversation, or a room. */
export type ExportSource = { agent: string; conversationId: string } | { roomId: string };

function fetchExport(source: ExportSource, format: ExportFormat): Promise<ExportedFile> {
  return "roomId" in source
    ? api.exportRoom(source.roomId, format, getUserTimeZone())
    : api.exportConversation(source.agent, source.conversationId, format, getUserTimeZone());
}

function download(file: ExportedFile): void {
  const url = URL.createObjectURL(new Blob([file.content], { type: file.media_type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = file.filename;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

/** Exports as a file; resolves with the toast's text (null when the user cancelled). */
export async function exportToFile(source: ExportSource, format: ExportFormat): Promise<string | null> {
  try {
    const file = await fetchExport(source, format);
    if (!isDesktopShell()) {
      download(file);
      return `Downloaded ${file.filename}`;
    }
    const saved = await saveFile(format === "json" ? "Export conversation as JSON" : "Export conversation as Markdown", file.filename, file.content);
    return saved === null ? null : `Saved to ${saved}`;
  } catch (err) {
    return `Couldn't export: ${errorText(err)}`;
  }
}

export async function copyAsMarkdown(source: ExportSource): Promise<string> {
  try {
    const file = await fetchExport(source, "markdown");
    return (await copyText(file.content)) ? "Copied as Markdown" : "Couldn't copy to the clipboard";
  } catch (err) {
    return `Couldn't copy: ${errorText(err)}`;
  }
}

/** The menu items that export `source`, each ending in a toast. */
export function exportItems(source: ExportSource) {
  const say = (text: string | null) => {
    if (text) showToast(text);
  };
  return [
    { label: "Export as Markdown…", onSelect: () => void exportToFile(source, "markdown").then(say) },
    { label: "Export as JSON…", onSelect: () => void exportToFile(source, "json").then(say) },
    { label: "Copy as Markdown", onSelect: () => void copyAsMarkdown(source).then(say) },
  ];
}
