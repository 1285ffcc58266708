"""Agents at run time: their status, sessions, running turns, sockets and open questions.

``core`` holds the ``Runtime`` the application keeps; ``agent`` an agent's run
state; ``turn_runner`` the loop that runs a session's turns, with ``host`` (what
a turn is given), ``hub`` (where frames go), ``questions`` and ``records``.
"""

from .agent import AgentState
from .core import Runtime
from .hub import SessionObserver

__all__ = ["AgentState", "Runtime", "SessionObserver"]
