// A tiny static server for the built interface that answers the way the
// shell's asset scheme does: "/home/" serves home/index.html, a path that
// matches nothing serves the root document, and every HTML document carries
// the application's content policy with the hashes of its inline scripts.

import { createHash } from "node:crypto";
import { readFile, stat } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".txt": "text/plain; charset=utf-8",
  ".map": "application/json",
};

const DAEMON = "http://127.0.0.1:9410";

/** The policy the shell applies, with this document's inline-script hashes added. */
export function contentPolicyFor(html) {
  const hashes = [];
  const inline = /<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/gi;
  for (let m = inline.exec(html); m; m = inline.exec(html)) {
    hashes.push(`'sha256-${createHash("sha256").update(m[1], "utf8").digest("base64")}'`);
  }
  return [
    "default-src 'self'",
    `script-src 'self' 'unsafe-inline' ${hashes.join(" ")}`.trim(),
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' data: blob: ${DAEMON}`,
    "font-src 'self' data:",
    `connect-src 'self' ${DAEMON} ws://127.0.0.1:9410`,
    `media-src 'self' blob: ${DAEMON}`,
    "object-src 'none'",
    "base-uri 'self'",
    "frame-ancestors 'none'",
  ].join("; ");
}

async function isFile(file) {
  try {
    return (await stat(file)).isFile();
  } catch {
    return false;
  }
}

async function resolveAsset(root, urlPath) {
  let p = urlPath;
  if (p.endsWith("/")) p = p.slice(0, -1);
  try {
    p = decodeURIComponent(p);
  } catch {
    // keep the raw path; it simply will not match
  }
  const rel = p === "" ? "index.html" : p.replace(/^\/+/, "");
  const candidates = [rel, `${rel}.html`, `${rel}/index.html`, "index.html"];
  for (const candidate of candidates) {
    const file = path.resolve(root, candidate);
    if (!file.startsWith(path.resolve(root) + path.sep)) continue;
    if (await isFile(file)) return file;
  }
  return null;
}

/** Starts serving `root` on 127.0.0.1 (an ephemeral port); resolves with its origin and a close function. */
export function startStaticServer(root) {
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const file = await resolveAsset(root, url.pathname);
      if (!file) {
        res.writeHead(404, { "content-type": "text/plain" });
        res.end("not found");
        return;
      }
      const body = await readFile(file);
      const ext = path.extname(file);
      const headers = { "content-type": TYPES[ext] ?? "application/octet-stream", "cache-control": "no-store" };
      if (ext === ".html") headers["content-security-policy"] = contentPolicyFor(body.toString("utf8"));
      res.writeHead(200, headers);
      res.end(body);
    } catch (err) {
      res.writeHead(500, { "content-type": "text/plain" });
      res.end(String(err));
    }
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}
