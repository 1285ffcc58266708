import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import shellkit  # noqa: E402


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
