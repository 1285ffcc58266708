"""Claude Code's permission questions, handed to the Tamsel turn that runs it.

    python3 -I -S claude_permit_mcp.py SOCKET

A standalone program (no imports of the daemon's package) that Claude Code starts
as an MCP server over standard input and output (``--mcp-config``), with its one
tool ``approve`` named as the permission prompt tool
(``--permission-prompt-tool mcp__tamsel__approve``). Each call is one question:
it is passed on as a JSON line to the turn's Unix socket, and the answer comes
back as the tool's text, {"behavior": "allow", "updatedInput": ...} or
{"behavior": "deny", "message": ...}, as Claude Code expects it.
"""

import json
import socket
import sys

TOOL = {
    "name": "approve",
    "description": "Asks the person in Tamsel whether a tool call may run.",
    "inputSchema": {"type": "object", "properties": {
        "tool_name": {"type": "string"}, "input": {"type": "object"}, "tool_use_id": {"type": "string"}},
        "required": ["tool_name", "input"]},
}


def ask(path: str, arguments: dict) -> dict:
    """The turn's answer; a broken line to the turn is a "no"."""
    question = {"tool_name": arguments.get("tool_name"), "input": arguments.get("input") or {},
                "tool_use_id": arguments.get("tool_use_id")}
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            conn.connect(path)
            conn.sendall(json.dumps(question).encode("utf-8") + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = conn.recv(65536)
                if not chunk:
                    break
                answer += chunk
        allowed = json.loads(answer or b"{}").get("allow") is True
    except (OSError, ValueError):
        allowed = False
    if allowed:
        return {"behavior": "allow", "updatedInput": question["input"]}
    return {"behavior": "deny", "message": "The user denied this in Tamsel."}


def reply(request_id, result=None, error=None) -> None:
    message = {"jsonrpc": "2.0", "id": request_id}
    if error is not None:
        message["error"] = error
    else:
        message["result"] = result
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def main(path: str) -> None:
    for line in sys.stdin:
        try:
            request = json.loads(line)
        except ValueError:
            continue
        if not isinstance(request, dict) or "id" not in request:
            continue  # a notification (initialized, cancelled): nothing to answer
        method, params = request.get("method"), request.get("params") or {}
        if method == "initialize":
            reply(request["id"], {"protocolVersion": params.get("protocolVersion", "2024-11-05"),
                                  "capabilities": {"tools": {}},
                                  "serverInfo": {"name": "tamsel", "version": "1"}})
        elif method == "tools/list":
            reply(request["id"], {"tools": [TOOL]})
        elif method == "tools/call" and params.get("name") == "approve":
            verdict = ask(path, params.get("arguments") or {})
            reply(request["id"], {"content": [{"type": "text", "text": json.dumps(verdict)}]})
        elif method == "ping":
            reply(request["id"], {})
        else:
            reply(request["id"], error={"code": -32601, "message": f"unknown method {method}"})


if __name__ == "__main__":
    main(sys.argv[1])
