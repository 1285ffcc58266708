"""An agent's Telegram settings (the `telegram` block of quor.yaml) read into one typed model, and its bot token.

The Channels tab writes the block; the agent's bot reads it here and nowhere
else. Who may write (people, answered groups, listen-only groups) is read again
for every message, so a change applies at once; the switch, the token and the
home chat are read when the bot starts, so changing them waits for the agent's
restart (``RESTART_KEYS``).
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import Any, Mapping, Optional

from .agent_keys import agent_key, read_env_file
from .storage import Storage

TOKEN_SECRET = "TAMSEL_TELEGRAM_BOT_TOKEN"
# A token set outside Tamsel, in the agent's .env file.
ENV_TOKEN = "QUOR_TELEGRAM_TOKEN"
# Settings the bot reads when it starts.
RESTART_KEYS = ("telegram.enabled", "telegram.token", "telegram.main_chat_id")
MAX_SAFE = 2 ** 53 - 1

_FALSE_TEXTS = ("false", "0", "no", "off", "")
_TRUE_TEXTS = ("true", "1", "yes", "on")
_SIGNED_DIGITS = re.compile(r"^[+-]?\d+$")
_TEAM_KEY = re.compile(r"^telegram:(\d{1,16})$")


def telegram_id(value: Any) -> Optional[int]:
    """An optionally signed run of digits forming a safe integer (a number or its text), else None."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value if abs(value) <= MAX_SAFE else None
    if not isinstance(value, str) or not _SIGNED_DIGITS.match(value.strip()):
        return None
    number = int(value.strip())
    return number if abs(number) <= MAX_SAFE else None


def _ids(value: Any) -> tuple[int, ...]:
    items = value if isinstance(value, list) else value.split(",") if isinstance(value, str) else []
    out: list[int] = []
    for item in items:
        number = telegram_id(item)
        if number is not None and number not in out:
            out.append(number)
    return tuple(out)


def _switch(value: Any, default: bool) -> bool:
    if isinstance(value, bool):
        return value
    if isinstance(value, str):
        return value.strip().lower() in _TRUE_TEXTS
    return default


def _enabled(block: Optional[dict]) -> bool:
    if block is None:
        return False
    if "enabled" not in block:
        return True
    value = block["enabled"]
    if isinstance(value, bool):
        return value
    if isinstance(value, str):
        return value.strip().lower() not in _FALSE_TEXTS
    return value is not None and value != 0


@dataclass(frozen=True)
class TelegramSettings:
    enabled: bool = False
    allowed_user_ids: tuple[int, ...] = ()
    allowed_chat_ids: tuple[int, ...] = ()
    listen_only_chat_ids: tuple[int, ...] = ()
    # Where scheduled messages and the Working card go; None without one.
    main_chat_id: Optional[int] = None
    # "Show which tools it's using" (in chats that turned on /verbose).
    narrate_tools: bool = True
    # "Show a Working card for turns started elsewhere".
    presence: bool = True
    # "Send short progress notes on long answers" (`progress_updates.enabled`, for every messaging app).
    progress_notes: bool = True
    # The main human's own Telegram user id: their private chat is the agent's main chat.
    main_human_id: Optional[int] = None
    # Team members' Telegram user ids and their names.
    team: dict[int, str] = field(default_factory=dict)

    def person(self, user_id: int) -> Optional[str]:
        """Whether a person may message the bot: their name on the team ("" when listed without one), else None."""
        if user_id in self.team:
            return self.team[user_id]
        if user_id == self.main_human_id or user_id in self.allowed_user_ids:
            return ""
        return None

    def group(self, chat_id: int) -> Optional[str]:
        """"listen" for a group it only listens to, "answer" for a group it answers in, else None."""
        if chat_id in self.listen_only_chat_ids:
            return "listen"
        if chat_id in self.allowed_chat_ids:
            return "answer"
        return None


def read_telegram(config: Optional[dict]) -> TelegramSettings:
    config = config if isinstance(config, dict) else {}
    block = config.get("telegram") if isinstance(config.get("telegram"), dict) else None
    b = block or {}
    human = config.get("main_human") if isinstance(config.get("main_human"), dict) else {}
    human_id = telegram_id(human.get("telegram_user_id"))
    team: dict[int, str] = {}
    for member in config.get("team") if isinstance(config.get("team"), list) else []:
        if not isinstance(member, dict) or not isinstance(member.get("keys"), list):
            continue
        name = member.get("name") if isinstance(member.get("name"), str) else ""
        for key in member["keys"]:
            match = _TEAM_KEY.match(key) if isinstance(key, str) else None
            if match and int(match.group(1)) <= MAX_SAFE:
                team.setdefault(int(match.group(1)), name.strip())
    main_chat = telegram_id(b.get("main_chat_id"))
    progress = config.get("progress_updates") if isinstance(config.get("progress_updates"), dict) else {}
    return TelegramSettings(
        enabled=_enabled(block),
        allowed_user_ids=_ids(b.get("allowed_user_ids")),
        allowed_chat_ids=_ids(b.get("allowed_chat_ids")),
        listen_only_chat_ids=_ids(b.get("listen_only_chat_ids")),
        main_chat_id=main_chat if main_chat else None,
        narrate_tools=_switch(b["narrate_tools"] if "narrate_tools" in b else b.get("narration"), True),
        presence=_switch(b.get("presence"), True),
        progress_notes=_switch(progress.get("enabled"), True),
        main_human_id=human_id if human_id and human_id > 0 else None,
        team=team,
    )


def bot_token(storage: Storage, slug: str, config: Optional[dict],
              environ: Optional[Mapping[str, str]] = None) -> Optional[str]:
    """The agent's bot token: quor.yaml's `telegram.token` (a plain value, or ${VAR} from the agent's .env
    file or the daemon's environment), else the agent's secret (or the application's), else
    QUOR_TELEGRAM_TOKEN in the agent's .env file; None when there is none."""
    dotenv = read_env_file(storage.agent_dir(slug) / ".env")
    token = agent_key(storage, slug, config, "telegram.token", TOKEN_SECRET, environ=environ, dotenv=dotenv)
    return token or dotenv.get(ENV_TOKEN, "").strip() or None
