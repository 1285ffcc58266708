"""Telegram, spoken by the daemon itself through the Bot API: the agents' bots and the operator bot.

``botapi`` is the client (the one place a token is put on the wire), ``render``
turns replies into messages Telegram takes, ``inbound`` reads updates and says
who may talk, ``poller`` long-polls with its backoff, ``outbox`` sends to one
chat in order, ``bot`` is one agent's bot, ``channels`` keeps them with the
agents' runs, and ``operator`` is the installation's operator bot.
"""

from .channels import TelegramChannels
from .operator import OperatorBot

__all__ = ["OperatorBot", "TelegramChannels"]
