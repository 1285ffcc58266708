#!/usr/bin/python3
"""A stand-in for the daemon on 127.0.0.1 for the shell's integration tests.

Started either by a test directly or by the shell through a fake install folder's python3
(which passes "-m quord --port 9410"). Behaviour comes from the environment:

  FAKE_QUORD_IDENTITY     JSON answered by GET /identity (default: a compatible daemon)
  FAKE_QUORD_TOKEN        the bearer token required; default: the one in the token file,
                          written with a fresh value when FAKE_QUORD_WRITE_TOKEN is set
  FAKE_QUORD_STDERR       lines written to standard error at start
  FAKE_QUORD_RECORD       a file that gets one line "started <pid>" per start
  FAKE_QUORD_ORIGINS      a file that gets the Origin header of every request
  FAKE_QUORD_EXIT_CODE    exit at once with this code after the stderr lines
  FAKE_QUORD_OUTLIVE_SHELL  clear the parent-death signal the shell gave it, as a daemon of a
                          shell without one would run: it then outlives a shell that dies
"""
import ctypes
import http.server
import json
import os
import sys
from pathlib import Path

COMPATIBLE = {"service": "quord", "protocol": "tamsel.quord/1", "version": "test"}


def port_from(argv):
    for i, arg in enumerate(argv):
        if arg == "--port" and i + 1 < len(argv):
            return int(argv[i + 1])
    return 9410


def token_file():
    return Path(os.environ["TAMSEL_DATA_DIR"]) / "auth" / "quord_token.json"


PR_SET_PDEATHSIG = 1


def main():
    if os.environ.get("FAKE_QUORD_OUTLIVE_SHELL"):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, 0)
    if record := os.environ.get("FAKE_QUORD_RECORD"):
        with open(record, "a") as f:
            f.write(f"started {os.getpid()}\n")
    for line in os.environ.get("FAKE_QUORD_STDERR", "").split("\\n"):
        if line:
            print(line, file=sys.stderr, flush=True)
    if "FAKE_QUORD_EXIT_CODE" in os.environ:
        sys.exit(int(os.environ["FAKE_QUORD_EXIT_CODE"]))

    token = os.environ.get("FAKE_QUORD_TOKEN")
    if os.environ.get("FAKE_QUORD_WRITE_TOKEN"):
        token = token or "owned-token-" + str(os.getpid())
        token_file().parent.mkdir(parents=True, exist_ok=True)
        token_file().write_text(json.dumps({"token": token}))
    if token is None:
        token = json.loads(token_file().read_text())["token"]
    identity = json.loads(os.environ.get("FAKE_QUORD_IDENTITY", json.dumps(COMPATIBLE)))
    origins = os.environ.get("FAKE_QUORD_ORIGINS")

    class Handler(http.server.BaseHTTPRequestHandler):
        def _cors(self):
            if self.headers.get("Origin") == "tamsel://localhost":
                self.send_header("Access-Control-Allow-Origin", "tamsel://localhost")
                self.send_header("Access-Control-Allow-Headers", "Authorization")

        def _record_origin(self):
            if origins:
                with open(origins, "a") as f:
                    f.write(f"{self.command} {self.path} Origin={self.headers.get('Origin')}\n")

        def do_OPTIONS(self):
            self._record_origin()
            self.send_response(204)
            self._cors()
            self.end_headers()

        def do_GET(self):
            self._record_origin()
            if self.headers.get("Authorization") != f"Bearer {token}":
                body, status = b'{"detail":"unauthorized"}', 401
            elif self.path == "/identity":
                body, status = json.dumps(identity).encode(), 200
            else:
                body, status = b'{"detail":"not found"}', 404
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self._cors()
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port_from(sys.argv)), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
