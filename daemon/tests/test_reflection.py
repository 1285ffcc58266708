"""The nightly reflection: skipped when nothing happened, its rules for MEMORY.md, delivery and undo."""

from datetime import datetime, timezone

from catalog_helpers import clock, make_agent, wait_for
from helpers import run_turn
from quord.api.routines import tick

OLD = "- 2025-01-01: likes coffee\n"
NEW = "- 2025-01-01: likes tea\n- 2025-03-03: prefers short replies\n"
TIDY = [("tools", [("Write", {"file_path": "notes.md", "content": "elsewhere"}),
                   ("Write", {"file_path": "MEMORY.md", "content": NEW})]),
        ("text", ["Corrected the drink and added a note."], 0)]


class Phone:
    """The person's phone as a channel would reach it."""

    def __init__(self, connected: bool):
        self.connected = connected
        self.sent: list[tuple[str, str]] = []

    async def deliver_home(self, slug: str, text: str) -> bool:
        if self.connected:
            self.sent.append((slug, text))
        return self.connected


async def _agent(daemon, model_server, *, talk=True, **dream):
    await make_agent(daemon, "ana")
    await daemon.patch("/agents/ana/config", {"dream": {"schedule": "* * * * *", "timezone": "UTC", **dream},
                                             "openai": {"base_url": model_server.base_url, "model": "local-7b"}},
                       expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    memory = daemon.storage.workspace_dir("ana") / "MEMORY.md"
    memory.write_text(OLD)
    if talk:
        ws = await daemon.ws("/agents/ana/chat")
        await run_turn(ws, "No, I take my tea without sugar.")
    return memory


async def _night(daemon, runs=1):
    before = clock(daemon).now()
    clock(daemon).advance(120)
    await tick(daemon.app, before, clock(daemon).now())

    async def done():
        _, detail = await daemon.get("/agents/ana/routines/nightly-reflection", expect=200)
        return detail if len(detail["runs"]) >= runs and detail["running"] is None else None
    return await wait_for(done) if runs else None


async def test_a_quiet_night_is_skipped_and_costs_nothing(daemon, model_server):
    await _agent(daemon, model_server, talk=False)
    await _night(daemon, runs=0)
    _, detail = await daemon.get("/agents/ana/routines/nightly-reflection", expect=200)
    assert detail["runs"] == [] and model_server.requests == []
    assert detail["last_skip"]["reason"] == "Nothing happened since the last reflection."


async def test_it_tidies_memory_only_keeps_the_old_version_and_can_be_undone(daemon, model_server):
    memory = await _agent(daemon, model_server)
    phone = Phone(connected=True)
    daemon.runtime.offer_home_delivery(phone)
    model_server.script = list(TIDY)
    detail = await _night(daemon)
    run = detail["runs"][0]
    # Reviewed what was said, changed MEMORY.md without asking anyone, and nothing else.
    review = model_server.requests[1]["body"]["messages"][-1]["content"]
    assert "I take my tea without sugar" in review and "nightly reflection" in review
    assert memory.read_text() == NEW and not (memory.parent / "notes.md").exists()
    refused = model_server.tool_results(2)[0]["content"]
    assert "may change only MEMORY.md" in refused
    _, decisions = await daemon.get("/agents/ana/permission-decisions", expect=200)
    assert [(d["summary"], d["basis"]) for d in decisions["decisions"]] == [("Write notes.md", "hard_block")]
    (change,) = run["changes"]
    assert (change["file"], change["added"], change["removed"]) == ("MEMORY.md", 2, 1)
    assert "the version before is kept" in run["note"] and "went to Telegram" in run["note"]
    assert phone.sent == [("ana", "Corrected the drink and added a note.")]

    _, undone = await daemon.post("/agents/ana/routines/nightly-reflection/undo",
                                  {"started_at": run["started_at"]}, expect=200)
    assert memory.read_text() == OLD and undone["undone_at"]
    status, reply = await daemon.post("/agents/ana/routines/nightly-reflection/undo",
                                      {"started_at": run["started_at"]})
    assert status == 409 and "already put back" in reply["detail"]

    # Nothing new said since: the next night is skipped.
    asked = len(model_server.requests)
    await _night(daemon, runs=0)
    _, detail = await daemon.get("/agents/ana/routines/nightly-reflection", expect=200)
    assert len(detail["runs"]) == 1 and len(model_server.requests) == asked and detail["last_skip"]


async def test_an_undo_never_overwrites_a_later_change(daemon, model_server):
    memory = await _agent(daemon, model_server)
    model_server.script = list(TIDY)
    run = (await _night(daemon))["runs"][0]
    memory.write_text(NEW + "- written by hand\n")
    status, reply = await daemon.post("/agents/ana/routines/nightly-reflection/undo",
                                      {"started_at": run["started_at"]})
    assert status == 409 and "changed after this run" in reply["detail"]
    assert memory.read_text().endswith("- written by hand\n")
    await daemon.post("/agents/ana/routines/heartbeat/undo", {"started_at": run["started_at"]}, expect=409)
    await daemon.post("/agents/ana/routines/nightly-reflection/undo", {"started_at": "then"}, expect=404)


async def test_without_self_edit_only_its_new_lines_are_kept(daemon, model_server):
    memory = await _agent(daemon, model_server, self_edit=False)
    model_server.script = list(TIDY)
    run = (await _night(daemon))["runs"][0]
    assert "Only add lines" in model_server.requests[1]["body"]["messages"][-1]["content"]
    assert memory.read_text() == OLD + NEW
    assert run["changes"][0]["removed"] == 0 and "were put back" in run["note"]
    # Without a phone to reach, the summary says it was not sent.
    assert "not sent: Telegram is not connected" in run["note"]


async def test_a_practice_run_reports_and_writes_nothing(daemon, model_server):
    memory = await _agent(daemon, model_server, dry_run="yes")
    phone = Phone(connected=True)
    daemon.runtime.offer_home_delivery(phone)
    model_server.script = [("tools", [("Write", {"file_path": "MEMORY.md", "content": NEW})]),
                           ("text", ["I would correct the drink."], 0)]
    run = (await _night(daemon))["runs"][0]
    assert "practice run" in model_server.requests[1]["body"]["messages"][-1]["content"]
    assert "Plan mode" in model_server.tool_results(2)[0]["content"]
    assert memory.read_text() == OLD and "changes" not in run and run["outcome"] == "reported"
    # A night that changed nothing sends nothing.
    assert phone.sent == []


def _trying(*rules):
    """A night's turn that writes MEMORY.md with these rules on trial."""
    lines = "".join(f"- (on trial since 2001-01-01) {rule}\n" for rule in rules)
    return [("tools", [("Write", {"file_path": "MEMORY.md", "content": OLD + "## Rules on trial\n" + lines})]),
            ("text", ["Tried something new."], 0)]


async def test_one_new_rule_a_week_goes_on_trial_and_only_with_self_edit(daemon, model_server):
    memory = await _agent(daemon, model_server)

    async def night(script, runs):
        model_server.script = script
        if runs == 1:
            detail = await _night(daemon, runs)
        else:
            # Nothing new was said since: run it by hand, as the person can.
            await daemon.post("/agents/ana/cron/nightly-reflection/run", expect=200)

            async def done():
                _, detail = await daemon.get("/agents/ana/routines/nightly-reflection", expect=200)
                return detail if len(detail["runs"]) >= runs and detail["running"] is None else None
            detail = await wait_for(done)
        return detail["runs"][-1], model_server.requests[-2]["body"]["messages"][-1]["content"]

    # The first night may try one rule: the second is taken out, the kept one dated today.
    run, asked = await night(_trying("ask before long answers", "use metric units"), 1)
    today = datetime.fromtimestamp(clock(daemon).now(), timezone.utc).date().isoformat()
    assert "may try one new behaviour rule" in asked
    assert memory.read_text() == OLD + f"## Rules on trial\n- (on trial since {today}) ask before long answers\n"
    assert run["changes"][0]["trials"] == ["ask before long answers"]
    assert "put a new rule on trial: ask before long answers" in run["note"] and "taken out again" in run["note"]

    # Two days on, the week is not over: no new rule, and one added anyway is taken out.
    kept = memory.read_text()
    clock(daemon).advance(2 * 86_400)
    run, asked = await night(_trying("ask before long answers", "reply in French"), 2)
    assert "No new rule goes on trial this week" in asked
    assert "reply in French" not in memory.read_text() and "ask before long answers" in memory.read_text()
    assert memory.read_text().startswith(OLD) and "taken out again" in run["note"]

    # A week after the first, a new one may go on trial again.
    memory.write_text(kept)
    clock(daemon).advance(6 * 86_400)
    _, asked = await night(_trying("reply in French"), 3)
    assert "may try one new behaviour rule" in asked and "reply in French" in memory.read_text()


async def test_without_self_edit_no_rule_goes_on_trial(daemon, model_server):
    memory = await _agent(daemon, model_server, self_edit=False)
    model_server.script = _trying("reply in French")
    run = (await _night(daemon))["runs"][0]
    assert "on trial" not in model_server.requests[1]["body"]["messages"][-1]["content"]
    assert "reply in French" not in memory.read_text() and "taken out again" in run["note"]
