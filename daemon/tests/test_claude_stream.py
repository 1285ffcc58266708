"""The order in which Claude Code's stream can end a turn with a helper agent at work: the tool may give
the run's result after the helper answered but before the pass that takes the answer in, and the reply
must still hold that pass's text."""

import json

import pytest

from quord.engines.claude_stream import StreamMapper


class Turn:
    def __init__(self):
        self.response = ""

    async def text(self, text, sidechain=False):
        if not sidechain:
            self.response += text


def _said(text, parent=None, message_id="m"):
    return {"type": "assistant", "parent_tool_use_id": parent,
            "message": {"id": message_id, "role": "assistant", "content": [{"type": "text", "text": text}]}}


STARTED = {"type": "system", "subtype": "task_started", "task_id": "t1", "run_id": "r1", "task_type": "local_agent",
           "tool_use_id": "toolu_Task", "is_backgrounded": True}
ANSWERED = {"type": "system", "subtype": "task_notification", "task_id": "t1", "run_id": "r1", "status": "completed"}
RESULT = {"type": "result", "subtype": "success", "result": "Asked a helper."}
TAKEN_IN = {"type": "result", "subtype": "success", "result": "Milk and eggs; no tea.",
            "origin": {"kind": "task-notification", "producer": "session-task", "runId": "r1"}}
HELPER = _said("No tea in the pantry.", parent="toolu_Task", message_id="h")
ASKED = _said("Asked a helper.", message_id="m1")
ANSWER = _said("Milk and eggs; no tea.", message_id="m2")


@pytest.mark.parametrize("events, response", [
    # As the tool usually writes it: the answer taken in, then both results.
    ([STARTED, ASKED, HELPER, ANSWERED, ANSWER, RESULT, TAKEN_IN], "Asked a helper.\n\nMilk and eggs; no tea."),
    # The run's result before the pass that takes the helper's answer in.
    ([STARTED, ASKED, HELPER, ANSWERED, RESULT, ANSWER, TAKEN_IN], "Asked a helper.\n\nMilk and eggs; no tea."),
    # The run's result while the helper still works.
    ([STARTED, ASKED, RESULT, HELPER, ANSWERED, ANSWER, TAKEN_IN], "Asked a helper.\n\nMilk and eggs; no tea."),
    # No helper: the result ends the turn.
    ([ASKED, RESULT], "Asked a helper."),
], ids=["answer first", "result before the pass", "result while the helper works", "no helper"])
async def test_the_turn_waits_for_the_pass_that_takes_a_helpers_answer_in(loop, events, response):
    turn = Turn()
    mapper = StreamMapper(turn)
    for seen, event in enumerate(events):
        assert not mapper.finished, f"finished after {seen} events"
        await mapper.line(json.dumps(event).encode())
    assert mapper.finished and turn.response == response
    # Nothing after the end belongs to the turn.
    await mapper.line(json.dumps(_said("Later.", message_id="m3")).encode())
    assert turn.response == response
