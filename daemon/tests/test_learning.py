"""The learning review: quick checks of conversations gone quiet, reviews within the day's limits."""

import pytest

from catalog_helpers import clock, make_agent, wait_for
from helpers import run_turn
from quord.api.routines import tick
from quord.catalog_learning import has_sign

SAVE = [("tools", [("Write", {"file_path": "MEMORY.md", "content": "- 2025-03-03: takes tea without sugar\n"})]),
        ("text", ["Saved a note."], 0)]


@pytest.mark.parametrize("text, sign", [
    ("No, I meant the other file.", True),
    ("I prefer short answers.", True),
    ("From now on, write in French.", True),
    ("You did that again?", True),
    ("I told you the meeting is on Friday.", True),
    ("Thanks, that looks great.", False),
    ("Now open the notes.", False),
])
def test_the_quick_check_looks_for_corrections_preferences_and_repeats(text, sign):
    assert has_sign(text) is sign


async def _agent(daemon, model_server, **learning):
    await make_agent(daemon, "ana")
    await daemon.patch("/agents/ana/config", {"openai": {"base_url": model_server.base_url, "model": "local-7b"},
                                             **({"learning": learning} if learning else {})}, expect=200)
    await daemon.post("/agents/ana/start", expect=200)


async def _say(daemon, *lines):
    for i, line in enumerate(lines):
        chat = f"desk-{i:012x}"
        ws = await daemon.ws(f"/agents/ana/chat?session_slug={chat}")
        await run_turn(ws, line, session_slug=chat)


async def _look(daemon, minutes=21):
    before = clock(daemon).now()
    clock(daemon).advance(minutes * 60)
    await tick(daemon.app, before, clock(daemon).now())


async def _status(daemon):
    return (await daemon.get("/agents/ana/learning", expect=200))[1]


async def _settled(daemon):
    async def done():
        status = await _status(daemon)
        return status if all(r["outcome"] != "running" for r in status["recent"]) else None
    return await wait_for(done)


async def _review_one_then_look_again(daemon, model_server):
    """The first conversation worth it is reviewed (nothing to keep); then the rest are looked at."""
    model_server.script = [("text", ["Nothing worth keeping."], 0)]
    await _look(daemon)
    await _settled(daemon)
    await _look(daemon, minutes=1)


async def test_a_correction_is_reviewed_once_the_conversation_is_quiet(daemon, model_server):
    await _agent(daemon, model_server)
    await _say(daemon, "No, I take my tea without sugar.")
    status = await _status(daemon)
    assert (status["enabled"], status["mode"], status["today"]["reviews"], status["recent"]) == (True, "auto", 0, [])
    assert status["why"].startswith("On by default")
    await _look(daemon, minutes=5)   # not quiet yet
    assert (await _status(daemon))["today"]["triage"] == 0
    model_server.script = list(SAVE)
    await _look(daemon)
    status = await _settled(daemon)
    (review,) = status["recent"]
    assert (review["outcome"], review["applied"], review["session_slug"]) == ("saved", 1, "desk-000000000000")
    today = status["today"]
    assert (today["reviews"], today["triage"], today["input_tokens"], today["output_tokens"]) == (1, 1, 24, 6)
    assert "take my tea without sugar" in model_server.requests[1]["body"]["messages"][-1]["content"]
    memory = daemon.storage.workspace_dir("ana") / "MEMORY.md"
    assert "takes tea without sugar" in memory.read_text()
    # Looked at once: nothing new, nothing more.
    await _look(daemon)
    assert (await _status(daemon))["today"]["triage"] == 1 and len(model_server.requests) == 3


async def test_reviews_and_quick_checks_stop_at_the_days_limits(daemon, model_server):
    await _agent(daemon, model_server, max_reviews_per_day=1)
    await _say(daemon, "No, that's wrong.", "Actually, use the other folder.", *["Thanks!"] * 4)
    await _review_one_then_look_again(daemon, model_server)
    status = await _status(daemon)
    today = status["today"]
    # One review, then four quick checks in all (four per review): the sixth conversation waits.
    assert (today["reviews"], today["triage"], today["capped"]) == (1, 4, True)
    assert [r["outcome"] for r in status["recent"]] == ["capped", "nothing"]


async def test_on_a_pay_per_use_key_it_is_off_by_default_and_keeps_to_its_budget(daemon, model_server):
    daemon.settings.engine.openrouter_base_url = model_server.base_url
    daemon.storage.set_secret("OPENROUTER_API_KEY", "sk-or-v1-" + "7" * 64)
    await make_agent(daemon, "ana", engine="openrouter", start=True)
    status = await _status(daemon)
    assert (status["enabled"], status["today"]["metered"]) == (False, True) and status["why"].startswith("Off")
    await daemon.patch("/agents/ana/config", {"learning": {"enabled": True, "daily_budget_usd": "0.002"}},
                       expect=200)
    model_server.cost = 0.002
    await _say(daemon, "No, not that one.", "I prefer the blue one.")
    await _review_one_then_look_again(daemon, model_server)
    # The first review spent the day's budget: the second conversation is not reviewed.
    status = await _status(daemon)
    today = status["today"]
    assert (today["cost_usd"], today["reviews"], today["capped"]) == (pytest.approx(0.002), 1, True)
    assert [r["outcome"] for r in status["recent"]] == ["capped", "nothing"]


async def test_switched_off_it_looks_at_nothing(daemon, model_server):
    await _agent(daemon, model_server, enabled="off")
    await _say(daemon, "No, wrong again.")
    await _look(daemon)
    status = await _status(daemon)
    assert (status["enabled"], status["mode"], status["today"]["triage"]) == (False, "manual", 0)
