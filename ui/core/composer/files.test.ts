import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/base";
import type { StagedFile } from "../store/types";
import { MAX_UPLOAD_BYTES, namePastedFiles, pastedExtension, uploadFailureText, uploadStagedFiles } from "./files";

describe("pasted files", () => {
  it("names unnamed pastes by their place in the paste", () => {
    const named = namePastedFiles([new File(["a"], "", { type: "image/png" }), new File(["b"], "", { type: "image/png" })]);
    expect(named.map((f) => f.name)).toEqual(["pasted-image-1.png", "pasted-image-2.png"]);
    expect(named[0].type).toBe("image/png");
  });

  it("keeps named files and counts them", () => {
    const named = namePastedFiles([new File(["a"], "notes.txt"), new File(["b"], "", { type: "image/jpeg" })]);
    expect(named.map((f) => f.name)).toEqual(["notes.txt", "pasted-image-2.jpeg"]);
  });

  it.each([
    ["image/svg+xml", "svg"],
    ["image/webp", "webp"],
    ["", "png"],
    ["weird", "png"],
    ["image/", "png"],
  ])("%j pastes as .%s", (type, ext) => {
    expect(pastedExtension(type)).toBe(ext);
  });
});

function staged(name: string, size = 3, type = "text/plain"): StagedFile {
  const file = new File([new Uint8Array(size)], name, { type });
  return { id: `staged-${name}`, file, url: type.startsWith("image/") ? `blob:${name}` : undefined };
}

describe("uploads", () => {
  it("uploads one by one and builds attachments from the stored names", async () => {
    const upload = vi.fn(async (_a: string, f: File, _s: string) => ({ filename: `in-${f.name}` }));
    const files = [staged("a.txt"), staged("b.png", 3, "image/png")];
    const out = await uploadStagedFiles({ upload }, "ana", "main", files);
    expect(out).toEqual({
      ok: true,
      attachments: [
        { filename: "a.txt", filepath: "in-a.txt", type: "text/plain" },
        { filename: "b.png", filepath: "in-b.png", type: "image/png", previewUrl: "blob:b.png" },
      ],
    });
    expect(upload.mock.calls.map((c) => [c[0], c[1].name, c[2]])).toEqual([
      ["ana", "a.txt", "main"],
      ["ana", "b.png", "main"],
    ]);
  });

  it("stops at the first failure with the daemon's words", async () => {
    const upload = vi.fn().mockRejectedValueOnce(new ApiError(415, JSON.stringify({ detail: "that type is refused" })));
    const out = await uploadStagedFiles({ upload }, "ana", "main", [staged("x.exe"), staged("y.txt")]);
    expect(out).toEqual({ ok: false, error: "Upload failed: that type is refused" });
    expect(upload).toHaveBeenCalledTimes(1);
  });

  it("refuses a file over the limit before sending anything", async () => {
    const upload = vi.fn();
    const big = staged("big.bin");
    Object.defineProperty(big.file, "size", { value: MAX_UPLOAD_BYTES + 1 });
    const out = await uploadStagedFiles({ upload }, "ana", "main", [staged("ok.txt"), big]);
    expect(out.ok).toBe(false);
    expect(!out.ok && out.error).toBe("Upload failed: big.bin is 25 MB; an upload can be at most 25 MB.");
    expect(upload).not.toHaveBeenCalled();
  });

  it("does not store a file twice when the same files are sent again", async () => {
    const upload = vi.fn(async (_a: string, f: File) => ({ filename: f.name }));
    const files = [staged("again.txt")];
    await uploadStagedFiles({ upload }, "ana", "main", files);
    await uploadStagedFiles({ upload }, "ana", "main", files);
    expect(upload).toHaveBeenCalledTimes(1);
    await uploadStagedFiles({ upload }, "ana", "desk-0123456789ab", files);
    expect(upload).toHaveBeenCalledTimes(2);
  });

  it.each([
    [new Error(""), "Upload failed — files kept, try again."],
    [null, "Upload failed — files kept, try again."],
    [new TypeError("Failed to fetch"), "Upload failed: Failed to fetch"],
  ])("words the failure %s", (err, text) => {
    expect(uploadFailureText(err)).toBe(text);
  });
});
