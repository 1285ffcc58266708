// Files in the composer: which drags carry files, names for pasted images, the
// inbox's size limit, and the attachment record of an uploaded file.

import type { MessageAttachment, StagedFile } from "../store/types";
import { errorLine } from "./send";

/** Drags that carry files: a file list, a file item, or the "Files" type. */
export function dragCarriesFiles(dt: DataTransfer | null | undefined): boolean {
  if (!dt) return false;
  if (dt.files && dt.files.length > 0) return true;
  if (dt.items && Array.from(dt.items).some((i) => i.kind === "file")) return true;
  return Array.from(dt.types ?? []).includes("Files");
}

/** The most an agent's inbox takes in one upload. */
export const MAX_UPLOAD_BYTES = 25 * 1024 * 1024;

/** "png" for "image/png", "svg" for "image/svg+xml"; "png" when the type says nothing. */
export function pastedExtension(mediaType: string | null | undefined): string {
  const slash = (mediaType ?? "").indexOf("/");
  const subtype = slash < 0 ? "" : (mediaType ?? "").slice(slash + 1).split("+")[0].trim().toLowerCase();
  return /^[a-z0-9.-]+$/.test(subtype) ? subtype : "png";
}

/**
 * The files of one paste, each with a name: an unnamed one becomes
 * "pasted-image-<k>.<ext>", k counting the paste's files from 1.
 */
export function namePastedFiles(files: readonly File[]): File[] {
  return files.map((file, i) => {
    if (file.name) return file;
    const name = `pasted-image-${i + 1}.${pastedExtension(file.type)}`;
    return new File([file], name, { type: file.type, lastModified: file.lastModified });
  });
}

export function formatBytes(n: number): string {
  if (n >= 1024 * 1024) return `${(n / (1024 * 1024)).toFixed(n >= 10 * 1024 * 1024 ? 0 : 1)} MB`;
  if (n >= 1024) return `${Math.round(n / 1024)} KB`;
  return `${n} B`;
}

/** Why a file cannot go to the inbox, or null. */
export function uploadProblem(file: File): string | null {
  if (file.size > MAX_UPLOAD_BYTES) {
    return `${file.name || "This file"} is ${formatBytes(file.size)}; an upload can be at most ${formatBytes(MAX_UPLOAD_BYTES)}.`;
  }
  return null;
}

/** The error line of a failed upload; the files stay staged. */
export function uploadFailureText(err: unknown): string {
  const text = errorLine(err);
  return text ? `Upload failed: ${text}` : "Upload failed — files kept, try again.";
}

export function attachmentOf(staged: StagedFile, storedName: string | null | undefined): MessageAttachment {
  const attachment: MessageAttachment = {
    filename: staged.file.name,
    filepath: storedName || staged.file.name,
    type: staged.file.type,
  };
  if (staged.url) attachment.previewUrl = staged.url;
  return attachment;
}

/**
 * Uploads already made, per file object: a send that fails after its uploads
 * puts the same files back, and sending them again must not store a second
 * copy in the inbox.
 */
const uploaded = new WeakMap<File, { agent: string; session: string; filename: string }>();

export interface UploadDeps {
  upload: (agent: string, file: File, sessionSlug: string) => Promise<{ filename: string }>;
}

export type UploadOutcome = { ok: true; attachments: MessageAttachment[] } | { ok: false; error: string };

/** Uploads the staged files one by one; the first failure stops and says why. */
export async function uploadStagedFiles(
  deps: UploadDeps,
  agent: string,
  sessionSlug: string,
  staged: readonly StagedFile[],
): Promise<UploadOutcome> {
  for (const s of staged) {
    const problem = uploadProblem(s.file);
    if (problem) return { ok: false, error: `Upload failed: ${problem}` };
  }
  const attachments: MessageAttachment[] = [];
  for (const s of staged) {
    const done = uploaded.get(s.file);
    if (done && done.agent === agent && done.session === sessionSlug) {
      attachments.push(attachmentOf(s, done.filename));
      continue;
    }
    try {
      const reply = await deps.upload(agent, s.file, sessionSlug);
      const stored = reply && typeof reply.filename === "string" && reply.filename ? reply.filename : s.file.name;
      uploaded.set(s.file, { agent, session: sessionSlug, filename: stored });
      attachments.push(attachmentOf(s, stored));
    } catch (err) {
      return { ok: false, error: uploadFailureText(err) };
    }
  }
  return { ok: true, attachments };
}
