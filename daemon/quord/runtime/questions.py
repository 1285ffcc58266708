"""Questions to the person (permission requests, plan-limit questions) and their answers.

A question waits on a future; answering it, the agent stopping, the turn ending
or a timeout settles it. A permission answer is kept in the approval history,
and "Allow in this chat" is remembered until the agent stops.
"""

from __future__ import annotations

import asyncio
from typing import Optional

from .. import frames
from ..http import fail
from ..storage import Storage
from ..turn_model import Question
from .agent import AgentState
from .hub import SessionHub
from .records import record_decision


class QuestionDesk:
    def __init__(self, storage: Storage, hub: SessionHub):
        self.storage = storage
        self.hub = hub

    def open(self, agent: AgentState, *, key: str, kind: str, session_slug: str, turn_id: str, frame: dict,
             tool_name: str = "", summary: str = "") -> Question:
        future = asyncio.get_running_loop().create_future()
        question = Question(key=key, kind=kind, session_slug=session_slug, turn_id=turn_id, frame=frame,
                            future=future, tool_name=tool_name, summary=summary)
        agent.questions[key] = question
        return question

    def close(self, agent: AgentState, question: Question, answer: tuple[str, str], *,
              basis: str = "person") -> None:
        if agent.questions.get(question.key) is question:
            del agent.questions[question.key]
        if not question.future.done():
            question.future.set_result(answer)
        decision, scope = answer
        if question.kind == "permission":
            record_id = self.record_decision(agent, tool=question.tool_name, summary=question.summary,
                                             decision=decision, basis=basis, scope=scope,
                                             session_applied=(scope == "session" and decision == "allow")
                                             if basis == "person" else None)
            if decision == "allow" and scope == "session":
                agent.session_allows[(question.session_slug, question.tool_name)] = record_id
            self.hub.settle(agent, question.session_slug, frames.permission_resolved(
                question.key, decision, turn_id=question.turn_id, session_slug=question.session_slug))

    def close_all(self, agent: AgentState, *, basis: str, turn_id: Optional[str] = None) -> None:
        """Answers "no" to the agent's open questions (only the turn's, given ``turn_id``)."""
        for question in list(agent.questions.values()):
            if turn_id is None or question.turn_id == turn_id:
                self.close(agent, question, ("deny", "once"), basis=basis)

    def decide(self, agent: AgentState, key: str, decision: str, scope: str) -> None:
        question = agent.questions.get(key)
        if question is None:
            fail(404, f"no open question '{key}'")
        if question.kind == "limit":
            scope = "once"
        self.close(agent, question, (decision, scope), basis="person")

    @staticmethod
    def session_allow(agent: AgentState, session_slug: str, tool_name: str) -> Optional[str]:
        return agent.session_allows.get((session_slug, tool_name))

    def record_decision(self, agent: AgentState, **record) -> str:
        return record_decision(self.storage, agent.slug, **record)
