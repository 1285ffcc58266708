"""Daemon settings, resolved once from the command line and the environment."""

from __future__ import annotations

import os
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path
from typing import Mapping, Optional

DEFAULT_PORT = 9410
LOOPBACK = "127.0.0.1"

# JSON request bodies are small documents; uploads to an agent's inbox are the
# only large bodies the daemon accepts.
DEFAULT_MAX_JSON_BYTES = 1 * 1024 * 1024
DEFAULT_MAX_UPLOAD_BYTES = 25 * 1024 * 1024
# Where the agents' Telegram bots and the operator bot speak Telegram's Bot API.
DEFAULT_TELEGRAM_API_BASE = "https://api.telegram.org"
# Where voice replies are spoken (ElevenLabs) and voice notes transcribed (Gemini).
DEFAULT_ELEVENLABS_BASE_URL = "https://api.elevenlabs.io"
DEFAULT_GEMINI_BASE_URL = "https://generativelanguage.googleapis.com"


def _expand_tilde(value: str, home: Optional[str]) -> str:
    """Expands a leading "~" or "~/" the way the shell does for the data directory.

    A value that is not valid UTF-8 (os.environ carries it with surrogate escapes),
    "~user/...", or any value while HOME is unset, is used unchanged.
    """
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return value
    if home is None:
        return value
    if value == "~":
        return home
    if value.startswith("~/"):
        rest = value[2:]
        return home if rest == "" else os.path.join(home, rest)
    return value


def resolve_data_dir(env: Mapping[str, str]) -> Optional[Path]:
    """The per-user data directory, resolved exactly as the shell resolves it."""
    home = env.get("HOME")
    for name in ("TAMSEL_DATA_DIR", "QUOR_DATA_DIR"):
        value = env.get(name)
        if value:
            return Path(_expand_tilde(value, home))
    xdg = env.get("XDG_DATA_HOME")
    if xdg:
        return Path(xdg) / "Tamsel"
    if home is not None:
        return Path(home) / ".local" / "share" / "Tamsel"
    return None


def _split_origins(value: Optional[str]) -> tuple[str, ...]:
    if not value:
        return ()
    return tuple(o.strip().rstrip("/") for o in value.split(",") if o.strip())


def _float_env(env: Mapping[str, str], name: str, default: float) -> float:
    raw = env.get(name)
    if raw is None or raw.strip() == "":
        return default
    try:
        value = float(raw)
    except ValueError:
        return default
    return value if value >= 0 else default


# Where local OpenAI-compatible servers usually listen: Ollama, llama.cpp's server, LM Studio, vLLM.
USUAL_LOCAL_SERVER_PORTS = (11434, 8080, 1234, 8000)


def _ports(value: Optional[str]) -> tuple[int, ...]:
    """Comma-separated port numbers; the usual ones when none of them is a port."""
    ports = tuple(int(p) for p in (value or "").split(",") if p.strip().isdigit() and 0 < int(p) < 65536)
    return ports or USUAL_LOCAL_SERVER_PORTS


def service_base(name: str, value: Optional[str], default: str) -> str:
    """An outside service's address from the environment variable ``name`` (``default`` when unset); raises
    ValueError for one that is not an http(s) address.

    Keys travel to it, so a mistyped value stops the daemon instead of sending them somewhere else.
    """
    if value is None or value.strip() == "":
        return default
    base = value.strip().rstrip("/")
    parsed = urllib.parse.urlsplit(base)
    if parsed.scheme not in ("http", "https") or not parsed.hostname or parsed.query or parsed.fragment \
            or parsed.username or parsed.password:
        raise ValueError(f"{name} must be an http or https address, not {value!r}")
    return base


@dataclass
class EngineSettings:
    """How turns are run.

    ``openai_base_url`` points every agent without a provider of its own at an
    OpenAI-compatible server (a local model server, for instance). The
    "openrouter" runtime uses ``openrouter_base_url`` with the key stored as
    the secret OPENROUTER_API_KEY. Without either, the demo engine answers.
    """

    openai_base_url: Optional[str] = None
    openai_api_key: Optional[str] = None
    openai_model: Optional[str] = None
    openrouter_base_url: str = "https://openrouter.ai/api/v1"
    # Seconds between two pieces of a demo reply; 0 streams as fast as possible.
    demo_delay: float = 0.02
    # Seconds between the pieces of the deliberately slow demo reply.
    demo_slow_delay: float = 0.25
    # Seconds a model call may stay silent before the turn fails.
    request_timeout: float = 120.0
    # The PATH commands and outside tools are looked up in (the login shell's, as the shell hands it over).
    search_path: str = field(default_factory=lambda: os.environ.get("PATH") or "/usr/local/bin:/usr/bin:/bin")
    # Where the outside tools the daemon runs itself (claude, npm) are looked for, when not on search_path.
    tools_path: Optional[str] = None
    # The ports of 127.0.0.1 asked for a model server when onboarding or "AI providers" looks.
    local_server_ports: tuple[int, ...] = USUAL_LOCAL_SERVER_PORTS

    @property
    def tool_path(self) -> str:
        return self.tools_path if self.tools_path is not None else self.search_path


@dataclass
class Settings:
    data_dir: Path
    port: int = DEFAULT_PORT
    host: str = LOOPBACK
    dev_origins: tuple[str, ...] = ()
    bundles_root: Optional[Path] = None
    engine: EngineSettings = field(default_factory=EngineSettings)
    max_json_bytes: int = DEFAULT_MAX_JSON_BYTES
    max_upload_bytes: int = DEFAULT_MAX_UPLOAD_BYTES
    # Seconds that stopping an agent may take before the stop reports 504.
    stop_timeout: float = 5.0
    # Agents whose configuration leaves them enabled are started with the daemon.
    autostart_agents: bool = True
    # The Bot API's address (no trailing slash): the only place bot tokens are ever sent.
    telegram_api_base: str = DEFAULT_TELEGRAM_API_BASE
    # ElevenLabs' and Gemini's addresses: the only places the voice keys are ever sent.
    elevenlabs_base_url: str = DEFAULT_ELEVENLABS_BASE_URL
    gemini_base_url: str = DEFAULT_GEMINI_BASE_URL

    @property
    def allowed_origins(self) -> tuple[str, ...]:
        return ("tamsel://localhost",) + tuple(o for o in self.dev_origins if o != "tamsel://localhost")

    @property
    def allowed_hosts(self) -> tuple[str, ...]:
        return (f"127.0.0.1:{self.port}", f"localhost:{self.port}")

    @classmethod
    def from_env(cls, env: Optional[Mapping[str, str]] = None, *, port: int = DEFAULT_PORT,
                 data_dir: Optional[Path] = None) -> "Settings":
        """Settings from the environment; raises ValueError when no data directory can be resolved."""
        env = os.environ if env is None else env
        resolved = data_dir if data_dir is not None else resolve_data_dir(env)
        if resolved is None:
            raise ValueError("could not resolve data dir")
        bundles = env.get("QUOR_BUNDLES_ROOT") or None
        bundles_root = Path(bundles) if bundles else Path(__file__).resolve().parent.parent.parent / "bundles"
        engine = EngineSettings(
            openai_base_url=(env.get("QUORD_OPENAI_BASE_URL") or None),
            openai_api_key=(env.get("QUORD_OPENAI_API_KEY") or None),
            openai_model=(env.get("QUORD_OPENAI_MODEL") or None),
            openrouter_base_url=(env.get("QUORD_OPENROUTER_BASE_URL") or "https://openrouter.ai/api/v1"),
            demo_delay=_float_env(env, "QUORD_DEMO_DELAY", 0.02),
            demo_slow_delay=_float_env(env, "QUORD_DEMO_SLOW_DELAY", 0.25),
            search_path=env.get("PATH") or "/usr/local/bin:/usr/bin:/bin",
            local_server_ports=_ports(env.get("QUORD_LOCAL_SERVER_PORTS")),
        )
        return cls(
            data_dir=resolved,
            port=port,
            dev_origins=_split_origins(env.get("QUORD_DEV_ORIGINS")),
            bundles_root=bundles_root,
            engine=engine,
            telegram_api_base=service_base("QUORD_TELEGRAM_API_BASE", env.get("QUORD_TELEGRAM_API_BASE"),
                                           DEFAULT_TELEGRAM_API_BASE),
            elevenlabs_base_url=service_base("QUORD_ELEVENLABS_BASE_URL", env.get("QUORD_ELEVENLABS_BASE_URL"),
                                             DEFAULT_ELEVENLABS_BASE_URL),
            gemini_base_url=service_base("QUORD_GEMINI_BASE_URL", env.get("QUORD_GEMINI_BASE_URL"),
                                         DEFAULT_GEMINI_BASE_URL),
        )
