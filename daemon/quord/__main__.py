"""Entry point: python3 -m quord --port 9410"""

from __future__ import annotations

import argparse
import asyncio
import logging
import os
import select
import signal
import stat
import sys

from aiohttp import web

from . import VERSION
from .app import create_app
from .catalog_skills import unreadable_bundles
from .settings import DEFAULT_PORT, LOOPBACK, Settings


class _OneLineFormatter(logging.Formatter):
    """One line per record: the shell keeps the last lines of standard error for the user."""

    def format(self, record: logging.LogRecord) -> str:
        text = super().format(record)
        if record.exc_info:
            exc = record.exc_info[1]
            text = text.split("\n", 1)[0] + f" ({type(exc).__name__}: {exc})"
        return " ".join(text.splitlines())

    def formatException(self, ei) -> str:  # noqa: N802 - logging's name
        return ""


def _configure_logging() -> None:
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(_OneLineFormatter("%(asctime)s.%(msecs)03d %(levelname)s %(name)s: %(message)s", "%H:%M:%S"))
    root = logging.getLogger()
    root.handlers[:] = [handler]
    root.setLevel(logging.INFO)
    logging.getLogger("aiohttp.access").setLevel(logging.WARNING)
    logging.captureWarnings(True)


def _parse_args(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="quord", description="Tamsel's local agent daemon")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="loopback port to listen on")
    parser.add_argument("--host", default=LOOPBACK, choices=[LOOPBACK],
                        help="listen address; only the loopback address is allowed")
    args = parser.parse_args(argv)
    if not 0 < args.port < 65536:
        parser.error("--port must be between 1 and 65535")
    return args


def _stderr_is_a_pipe() -> bool:
    """True when standard error is an anonymous pipe, as the shell that starts us gives it: the
    shell reads it for as long as it lives. A terminal, a file or a named FIFO (a developer
    running the daemon by hand) is not one."""
    try:
        return stat.S_ISFIFO(os.fstat(2).st_mode) and os.readlink("/proc/self/fd/2").startswith("pipe:")
    except OSError:
        return False


def _stderr_unread() -> bool:
    """True when nobody is left to read the pipe on standard error: the kernel reports an error on
    the write end of a pipe without readers, and an anonymous pipe never gets a reader back."""
    poller = select.poll()
    poller.register(2, 0)
    return any(events & select.POLLERR for _, events in poller.poll(0))


def _silence_stderr() -> None:
    """Points standard error at /dev/null: with its reader gone every log line would fail."""
    devnull = os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC)
    try:
        os.dup2(devnull, 2)
    finally:
        os.close(devnull)


def _stop_when_the_shell_is_gone(loop: asyncio.AbstractEventLoop, stop: asyncio.Event) -> bool:
    """The shell that started us may end without stopping us (a crash, a kill, a lost display).
    Its end of our standard error then closes, and we stop as on SIGTERM. Returns whether the
    pipe is watched."""
    if not _stderr_is_a_pipe():
        return False

    def closed() -> None:
        if _stderr_unread():
            loop.remove_reader(2)
            stop.set()

    # The write end of a pipe polls as readable-with-error once its readers are gone, at once
    # when they are gone already.
    loop.add_reader(2, closed)
    return True


async def _serve(settings: Settings) -> int:
    log = logging.getLogger("quord")
    app = create_app(settings)  # the token file is written here, before the port is bound
    runner = web.AppRunner(app, handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, settings.host, settings.port, reuse_address=True, shutdown_timeout=2.0)
    try:
        await site.start()
    except OSError as e:
        log.error("cannot listen on %s:%d: %s", settings.host, settings.port, e.strerror or e)
        await runner.cleanup()
        return 1
    log.info("quord %s listening on %s:%d", VERSION, settings.host, settings.port)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    watching = _stop_when_the_shell_is_gone(loop, stop)
    await stop.wait()
    if watching:
        loop.remove_reader(2)
        # Stopped because the shell is gone (its pipe, or the SIGTERM it left us): nobody reads
        # the lines of the stop, and writing them must not fail it.
        if _stderr_unread():
            _silence_stderr()
    log.info("stopping")
    # Running turns are cancelled and their partial replies saved by the shutdown hook.
    await runner.cleanup()
    log.info("stopped")
    return 0


def main(argv: list[str] | None = None) -> int:
    _configure_logging()
    args = _parse_args(sys.argv[1:] if argv is None else argv)
    try:
        settings = Settings.from_env(port=args.port)
    except ValueError as e:
        logging.getLogger("quord").error("%s", e)
        return 1
    settings.host = args.host
    if problem := unreadable_bundles(settings.bundles_root):
        logging.getLogger("quord").error("%s", problem)
        return 1
    try:
        return asyncio.run(_serve(settings))
    except KeyboardInterrupt:
        return 0
    except OSError as e:
        logging.getLogger("quord").error("cannot start: %s", e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
