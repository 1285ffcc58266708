import fcntl
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import shellkit  # noqa: E402


PORT_LOCK = "/tmp/tamsel-port-9410.lock"


@pytest.fixture(scope="session", autouse=True)
def port_lock():
    """Everything that binds 127.0.0.1:9410 on this machine takes the same lock (the browser suite
    too), so suites run side by side by different people or scripts take turns on the port."""
    if os.environ.get("TAMSEL_PORT_LOCK_HELD"):
        yield
        return
    with open(PORT_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


@pytest.fixture(autouse=True)
def free_port():
    """Every test starts and ends with nothing of its own on the daemon's port."""
    shellkit.wait_until(shellkit.port_is_free, 10, "port 9410 to be free before the test")
    yield
    shellkit.wait_until(shellkit.port_is_free, 15, "port 9410 to be free after the test")


@pytest.fixture
def processes():
    """Processes a test starts; whatever still runs at the end is stopped."""
    started = []
    yield started
    for process in reversed(started):
        process.stop()
