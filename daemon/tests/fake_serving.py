"""How the fakes of outside services run as programs for the browser suite: print the address, serve until
SIGTERM or SIGINT, then close."""

from __future__ import annotations

import asyncio
import signal


async def serve_until_stopped(fake) -> None:
    """``fake`` has been started; its ``base_url`` goes to standard output for whoever started the program."""
    print(fake.base_url, flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    await fake.close()
