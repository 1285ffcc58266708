"""Shared fixtures for the daemon's tests.

Async tests are plain ``async def test_...`` functions: the hook below runs them
on the per-test event loop of the ``loop`` fixture. The ``daemon`` fixture starts
the whole application on an ephemeral loopback port (never 9410) with a fresh
data directory; its client sends the token and a correct Host header.
"""

from __future__ import annotations

import asyncio
import inspect
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any, Optional

import pytest
from aiohttp import ClientSession, ClientTimeout
from aiohttp.test_utils import TestClient, TestServer

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from quord.app import create_app  # noqa: E402
from quord.settings import EngineSettings, Settings  # noqa: E402
from quord.tools import sandbox  # noqa: E402

from fake_anthropic import FakeAnthropic  # noqa: E402
from fake_botapi import FakeBotApi  # noqa: E402
from fake_openai import FakeOpenAI  # noqa: E402
from fake_voice import FakeVoice  # noqa: E402

# The real Claude Code, pinned in tests/package-lock.json and installed by `npm ci` (make test does it).
CLAUDE_CODE = Path(__file__).resolve().parent / "node_modules" / ".bin" / "claude"
NOT_INSTALLED = ("the tests' Claude Code is not installed: run `npm ci` in daemon/tests "
                 "(make test does it)")


SANDBOX_EXEC_SOURCE = Path(sandbox.HELPER).with_suffix(".c")


@pytest.fixture(scope="session", autouse=True)
def compiled_sandbox_helper():
    """The compiled sandbox helper every command of the tests goes through, as the app's do: the one the
    environment names (an app folder's, as its launcher names it), else sandbox_exec.c compiled here,
    in a folder every user may read (the escape suite runs it as another
    user too). None without a C compiler: the daemon then runs sandbox_exec.py, as it does from its
    source, and the tests of the compiled helper are skipped."""
    named = os.environ.get(sandbox.COMPILED_HELPER_VARIABLE)
    if named:
        assert os.access(named, os.X_OK), f"{sandbox.COMPILED_HELPER_VARIABLE}={named} is not a program"
        yield named
        return
    cc = shutil.which("cc")
    if cc is None:
        yield None
        return
    folder = tempfile.mkdtemp(prefix="tamsel-sandbox-exec-")
    os.chmod(folder, 0o755)
    binary = os.path.join(folder, "sandbox-exec")
    built = subprocess.run([cc, "-O2", "-Wall", "-Wextra", "-Wconversion", "-Wwrite-strings", "-o", binary,
                            str(SANDBOX_EXEC_SOURCE)], capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    os.environ[sandbox.COMPILED_HELPER_VARIABLE] = binary
    sandbox.helper.cache_clear()
    yield binary
    del os.environ[sandbox.COMPILED_HELPER_VARIABLE]
    sandbox.helper.cache_clear()
    shutil.rmtree(folder, ignore_errors=True)


@pytest.hookimpl(tryfirst=True)
def pytest_pyfunc_call(pyfuncitem):
    if not inspect.iscoroutinefunction(pyfuncitem.obj):
        return None
    funcargs = pyfuncitem.funcargs
    loop = funcargs.get("loop")
    if loop is None:
        pytest.fail("async tests need the 'loop' fixture (or 'daemon', which uses it)")
    args = {name: funcargs[name] for name in pyfuncitem._fixtureinfo.argnames}
    loop.run_until_complete(asyncio.wait_for(pyfuncitem.obj(**args), timeout=60))
    return True


@pytest.fixture
def loop():
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    yield loop
    pending = [t for t in asyncio.all_tasks(loop) if not t.done()]
    for task in pending:
        task.cancel()
    if pending:
        loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
    loop.run_until_complete(loop.shutdown_asyncgens())
    loop.close()
    asyncio.set_event_loop(None)


@pytest.fixture
def data_dir(tmp_path) -> Path:
    path = tmp_path / "data"
    path.mkdir()
    return path


@pytest.fixture
def settings(data_dir, tmp_path) -> Settings:
    """Settings for a test daemon: fast demo replies, no autostart surprises from the environment."""
    no_tools = tmp_path / "no-tools"
    no_tools.mkdir()
    return Settings(
        data_dir=data_dir,
        port=0,  # replaced by the ephemeral port once the server listens
        dev_origins=("http://localhost:5173",),
        bundles_root=Path(__file__).resolve().parent.parent.parent / "bundles",
        # No claude or npm of this machine's is ever run: tests that want one put a fake there.
        engine=EngineSettings(demo_delay=0.0, demo_slow_delay=0.05, search_path="/usr/local/bin:/usr/bin:/bin",
                              tools_path=str(no_tools),
                              # Never this machine's own model servers: tests that look name their fakes' ports.
                              local_server_ports=(),
                              # Nothing listens there: no test reaches the real OpenRouter.
                              openrouter_base_url="http://127.0.0.1:9/api/v1"),
        stop_timeout=2.0,
        # Nothing listens there: no test ever reaches the real Telegram (the botapi fixture gives a fake).
        telegram_api_base="http://127.0.0.1:9",
        # Nor the real voice services (the voice_api fixture gives a fake of both).
        elevenlabs_base_url="http://127.0.0.1:9",
        gemini_base_url="http://127.0.0.1:9",
    )


class Daemon:
    """A running test daemon with a client that carries the token and the right Host."""

    def __init__(self, settings: Settings):
        self.settings = settings
        self.app = create_app(settings)
        self.token: str = self.app["quord.token"]
        self.server = TestServer(self.app, host="127.0.0.1", port=0)
        self.client: Optional[TestClient] = None

    @property
    def storage(self):
        return self.app["quord.storage"]

    @property
    def runtime(self):
        return self.app["quord.runtime"]

    @property
    def port(self) -> int:
        return self.server.port

    async def start(self) -> None:
        await self.server.start_server()
        self.settings.port = self.server.port
        self.client = TestClient(self.server, headers={"Authorization": f"Bearer {self.token}"},
                                 timeout=ClientTimeout(total=30))
        await self.client.start_server()
        # The search index comes up in the background; tests start from a settled data folder.
        await self.app["quord.search.index"].wait_ready()

    async def close(self) -> None:
        if self.client is not None:
            await self.client.close()

    async def call(self, method: str, path: str, body: Any = None, *, raw: Optional[bytes] = None,
                   headers: Optional[dict] = None, expect: Optional[int] = None):
        """(status, parsed JSON or text or None). ``expect`` asserts the status."""
        kwargs: dict = {"headers": headers or {}}
        if raw is not None:
            kwargs["data"] = raw
        elif body is not None:
            kwargs["json"] = body
        async with self.client.request(method, path, **kwargs) as resp:
            text = await resp.text()
            try:
                value = json.loads(text) if text else None
            except ValueError:
                value = text
            if expect is not None:
                assert resp.status == expect, f"{method} {path}: {resp.status} {text[:500]}"
            return resp.status, value

    async def get(self, path: str, **kw):
        return await self.call("GET", path, **kw)

    async def post(self, path: str, body: Any = None, **kw):
        return await self.call("POST", path, body, **kw)

    async def put(self, path: str, body: Any = None, **kw):
        return await self.call("PUT", path, body, **kw)

    async def patch(self, path: str, body: Any = None, **kw):
        return await self.call("PATCH", path, body, **kw)

    async def delete(self, path: str, body: Any = None, **kw):
        return await self.call("DELETE", path, body, **kw)

    async def ws(self, path: str, *, token: Optional[str] = None, headers: Optional[dict] = None):
        """A WebSocket to ``path`` with the token in the query (as browsers send it)."""
        sep = "&" if "?" in path else "?"
        url = f"{path}{sep}token={token if token is not None else self.token}"
        return await self.client.ws_connect(url, headers=headers or {}, autoclose=False, autoping=True)

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.port}{path}"

    async def bare(self, method: str, path: str, headers: Optional[dict] = None, **kw):
        """A request without the client's default token: (status, body text)."""
        async with ClientSession(timeout=ClientTimeout(total=30)) as session:
            async with session.request(method, self.url(path), headers=headers or {}, **kw) as resp:
                return resp.status, await resp.text(), resp.headers


@pytest.fixture
def daemon(loop, settings):
    d = Daemon(settings)
    loop.run_until_complete(d.start())
    yield d
    loop.run_until_complete(d.close())


@pytest.fixture
def model_server(loop):
    """A scripted OpenAI-compatible server on an ephemeral loopback port (tests/fake_openai.py)."""
    fake = FakeOpenAI()
    loop.run_until_complete(fake.start())
    yield fake
    loop.run_until_complete(fake.close())


@pytest.fixture
def botapi(loop, settings):
    """A fake Telegram Bot API on an ephemeral loopback port (tests/fake_botapi.py), which the daemon's bots use."""
    fake = FakeBotApi()
    loop.run_until_complete(fake.start())
    settings.telegram_api_base = fake.base_url
    yield fake
    loop.run_until_complete(fake.close())


@pytest.fixture
def voice_api(loop, settings):
    """A fake of ElevenLabs and Gemini on an ephemeral loopback port (tests/fake_voice.py), which the daemon uses."""
    fake = FakeVoice()
    loop.run_until_complete(fake.start())
    settings.elevenlabs_base_url = settings.gemini_base_url = fake.base_url
    yield fake
    loop.run_until_complete(fake.close())


class FakeClaude:
    """The fake claude command (tests/fake_claude/claude) in a folder of its own, on the daemon's PATH."""

    SOURCE = Path(__file__).resolve().parent / "fake_claude"

    def __init__(self, folder: Path):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.SOURCE / "claude", folder / "claude")
        os.chmod(folder / "claude", 0o755)
        shutil.copy(self.SOURCE / "setup-token.screen", folder / "setup-token.screen")
        self.configure(version="2.0.14", has_auth=True, update_to=None, log="calls.jsonl",
                       auth={"loggedIn": True, "authMethod": "claude.ai", "apiProvider": "firstParty",
                             "email": "ana@example.com", "subscriptionType": "pro"})

    def configure(self, **changes) -> None:
        path = self.folder / "fake_claude.json"
        doc = json.loads(path.read_text()) if path.exists() else {}
        doc.update(changes)
        path.write_text(json.dumps(doc))

    def settings(self) -> dict:
        return json.loads((self.folder / "fake_claude.json").read_text())

    def calls(self) -> list[dict]:
        path = self.folder / "calls.jsonl"
        return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


@pytest.fixture
def fake_claude(daemon, tmp_path):
    """A daemon whose PATH has the fake claude on it."""
    fake = FakeClaude(tmp_path / "bin")
    daemon.settings.engine.tools_path = str(fake.folder)
    return fake


class RealClaude:
    """The real Claude Code on the daemon's PATH, its model service the fake Messages API ``api``. Turns
    are billed to a sign-in token kept as the daemon's own (``signed_out`` forgets it). The daemon runs
    the tool in its sandbox, with a home of the agent's own."""

    TOKEN = "sk-ant-oat01-" + "t" * 60

    def __init__(self, daemon: "Daemon", api: FakeAnthropic, folder: Path):
        self.daemon = daemon
        self.api = api
        self.folder = folder
        (folder / "bin").mkdir(parents=True)
        (folder / "bin" / "claude").symlink_to(CLAUDE_CODE.resolve())
        daemon.settings.engine.tools_path = str(folder / "bin")
        daemon.storage.set_secret("CLAUDE_CODE_OAUTH_TOKEN", self.TOKEN)

    def signed_out(self) -> None:
        self.daemon.storage.delete_secret("CLAUDE_CODE_OAUTH_TOKEN")


@pytest.fixture
def claude_code(daemon, loop, tmp_path, monkeypatch):
    """A daemon whose Claude agents run on the real Claude Code, against a fake Messages API."""
    if not os.access(CLAUDE_CODE, os.X_OK):
        pytest.skip(NOT_INSTALLED)
    api = loop.run_until_complete(FakeAnthropic().start())
    monkeypatch.setenv("ANTHROPIC_BASE_URL", api.base_url)
    # Nothing but the fake is contacted, and nothing is updated behind the tests' back.
    monkeypatch.setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1")
    monkeypatch.setenv("DISABLE_AUTOUPDATER", "1")
    for name in ("ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN"):
        monkeypatch.delenv(name, raising=False)
    yield RealClaude(daemon, api, tmp_path / "claude")
    loop.run_until_complete(api.close())
