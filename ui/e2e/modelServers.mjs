// Model servers for the browser tests: the daemon suite's fake OpenAI-compatible
// server (daemon/tests/fake_openai.py: it lists its models and answers every
// chat with "ok"), and ports that hold something else: a web page, a program
// that never answers, a server that wants a key. Each is stopped by the test
// that started it.

import http from "node:http";
import net from "node:net";

import { startFake } from "./fakes.mjs";

/** The fake model server on `port` (0: any free one); resolves with its /v1 address, its port and a stop. */
export async function startModelServer(models = "local-7b,local-13b", port = 0) {
  const fake = await startFake("fake_openai.py", [String(port), models]);
  return { ...fake, port: Number(new URL(fake.baseUrl).port) };
}

/** A loopback port nothing listens on (taken and let go again). */
export async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/**
 * A port that holds no usable model server: "page" answers every request with a web page,
 * "silent" takes connections and never answers, "locked" lists its one model only for the key
 * `LOCKED_KEY` and answers 401 otherwise.
 */
export async function startOddServer(kind) {
  const held = new Set();
  const server =
    kind === "silent"
      ? net.createServer((socket) => held.add(socket))
      : http.createServer((req, res) => {
          if (kind === "page") {
            res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>My blog</title><p>Hello</p>");
          } else if (req.headers.authorization === `Bearer ${LOCKED_KEY}`) {
            res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ object: "list", data: [{ id: "locked-model", owned_by: "vllm" }] }));
          } else {
            res.writeHead(401, { "content-type": "application/json" }).end(JSON.stringify({ error: { message: "Invalid API key" } }));
          }
        });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  const stop = async () => {
    for (const socket of held) socket.destroy();
    server.closeAllConnections?.();
    await new Promise((resolve) => server.close(resolve));
  };
  return { port, baseUrl: `http://127.0.0.1:${port}/v1`, stop };
}

export const LOCKED_KEY = "sk-e2e-locked-0123456789";
