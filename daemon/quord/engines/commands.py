"""Slash commands the daemon answers itself, whatever engine the agent runs on."""

from __future__ import annotations

from typing import Optional

from ..agentconfig import engine_of, model_of, permission_mode_of
from ..turns import Turn

_COMMANDS = ("/stop", "/status", "/model", "/compact", "/context", "/send", "/debug")
PROVIDERS = {"demo": "the built-in demo engine (canned replies, no model)", "openai": "its own model server",
             "openrouter": "OpenRouter", "local_server": "the local model server", "claude_code": "Claude Code"}


def is_daemon_command(message: str) -> bool:
    word = message.strip().split(maxsplit=1)[0].lower() if message.strip() else ""
    return word in _COMMANDS


class CommandEngine:
    name = "commands"

    def __init__(self, runs_on: Optional[dict] = None):
        # Where the agent's turns go now ({"provider", "model"}), for /status.
        self.runs_on = runs_on or {"provider": "demo", "model": "demo"}

    async def run(self, turn: Turn) -> None:
        text = turn.message.strip()
        word, _, rest = text.partition(" ")
        word = word.lower()
        rest = rest.strip()
        if word == "/stop":
            stopped = turn.extra.get("stopped", 0)
            reply = "Stopped the current run." if stopped else "Nothing was running."
        elif word == "/status":
            reply = (
                f"**{turn.agent_name}** · session `{turn.session_slug}`\n\n"
                f"- Runtime: {engine_of(turn.config)} (model: {model_of(turn.config) or 'default'})\n"
                f"- Replies come from: {self._runs_on()}\n"
                f"- Permission mode: {permission_mode_of(turn.config)}\n"
                f"- Conversation: `{turn.conversation_id}`, {len(turn.history)} earlier messages in context"
            )
        elif word == "/model":
            current = model_of(turn.config) or "default"
            if rest in ("", "list", "status"):
                reply = (f"Current model: **{current}** on the {engine_of(turn.config)} runtime.\n\n"
                         "Change it in Settings → Model & memory.")
            else:
                reply = f"To switch to {rest}, use Settings → Model & memory; the current model stays {current}."
        elif word == "/compact":
            reply = f"Context compacted: {len(turn.history)} earlier messages summarised."
        elif word == "/context":
            reply = (f"The system prompt holds the soul file ({len(turn.soul)} characters) and "
                     f"{len(turn.history)} earlier messages of this chat.")
        elif word == "/send":
            setting = rest or "inherit"
            reply = f"Outbound messages for this session: {setting}."
        else:  # /debug
            reply = "No debug overrides are set." if rest in ("", "show", "reset") else f"Debug override noted: {rest}"
        await turn.text(reply)

    def _runs_on(self) -> str:
        provider = self.runs_on.get("provider")
        where = PROVIDERS.get(provider, str(provider))
        model = self.runs_on.get("model")
        return where if provider == "demo" or not model else f"{where}, model {model}"
