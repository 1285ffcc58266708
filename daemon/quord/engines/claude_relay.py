"""The one way out of Claude Code's sandbox: its model service, through the daemon.

    python3 -I -S claude_relay.py PORT SOCKET -- PROGRAM ARG...

A standalone program (no imports of the daemon's package) that runs inside the
sandbox, where the network holds nothing but its own loopback. It listens on
127.0.0.1:PORT there, passes every connection on, byte for byte, to the Unix
socket SOCKET (the daemon's end, which reaches the model service and nothing
else), and then becomes PROGRAM. The listener lives on in a process of its own
that the sandbox's end takes down with everything else.

Exit status 125 with a line beginning "sandbox: " on standard error means the
listener could not be made.
"""

import os
import socket
import sys
import threading

CHUNK = 65536


def _pipe(source: socket.socket, sink: socket.socket) -> None:
    try:
        while data := source.recv(CHUNK):
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def _connection(client: socket.socket, path: str) -> None:
    with client, socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as daemon:
        try:
            daemon.connect(path)
        except OSError:
            return
        back = threading.Thread(target=_pipe, args=(daemon, client), daemon=True)
        back.start()
        _pipe(client, daemon)
        back.join()


def _serve(listener: socket.socket, path: str) -> None:
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            continue
        threading.Thread(target=_connection, args=(client, path), daemon=True).start()


def _fail(message: str) -> None:
    os.write(2, f"sandbox: {message}\n".encode("utf-8", "replace"))
    os._exit(125)


def main(argv: list) -> None:
    if len(argv) < 4 or argv[2] != "--" or not argv[0].isdigit():
        _fail("usage: claude_relay.py PORT SOCKET -- PROGRAM ARG...")
    port, path, program = int(argv[0]), argv[1], argv[3:]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(64)
    except OSError as e:
        _fail(f"cannot listen on 127.0.0.1:{port}: {e.strerror}")
    # Listening already, so the program's first request finds the relay; the relay's process leaves
    # this one's tree (it belongs to the sandbox, not to the program).
    child = os.fork()
    if child == 0:
        if os.fork() == 0:
            os.setsid()
            _serve(listener, path)
        os._exit(0)
    os.waitpid(child, 0)
    listener.close()
    try:
        os.execvp(program[0], program)
    except OSError as e:
        _fail(f"cannot run {program[0]}: {e.strerror}")


if __name__ == "__main__":
    main(sys.argv[1:])
