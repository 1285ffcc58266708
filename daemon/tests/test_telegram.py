"""An agent's Telegram bot against a fake Bot API: people it knows talk to it as in any chat, strangers and
listen-only groups hear nothing, and replies, files, /stop, questions, tool lines, the Working card and
home-chat deliveries reach Telegram as a person on a phone expects."""

import asyncio
import json

import yaml

from catalog_helpers import clock, wait_for
from conftest import Daemon
from fake_botapi import utf16_len, visible_text
from helpers import frames_until, kind, next_frame, run_turn
from quord.api.routines import tick
from telegram_helpers import GROUP, LU, QUIET, SAM, TOKEN, Clock, polled, telegram_agent, texts


async def _history(daemon, session: str) -> list[dict]:
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    row = next(s for s in sessions if s["slug"] == session)
    _, messages = await daemon.get(f"/agents/ana/lcm/conversations/{row['conversation_id']}/messages"
                                   "?latest=true&limit=100&include_tools=true", expect=200)
    return messages


async def test_a_person_it_knows_talks_to_it_in_a_session_of_their_own(daemon, botapi):
    await telegram_agent(daemon, botapi)
    watcher = await daemon.ws("/agents/ana/chat?session_slug=telegram-dm-4242")
    botapi.message(TOKEN, "hello **there** <i>x</i> & co")
    reply = (await botapi.wait_for(lambda: botapi.sent(TOKEN, "sendMessage", LU["id"])))[0]
    assert reply["parse_mode"] == "HTML" and "“hello <b>there</b> &lt;i&gt;x&lt;/i&gt; &amp; co”" in reply["text"]
    assert botapi.sent(TOKEN, "sendChatAction", LU["id"])[0]["action"] == "typing"
    # The turn's frames reach a desktop view of the session, marked as Telegram's.
    frames = await frames_until(watcher, lambda f: kind(f) == "TurnCompleted")
    assert {f.get("channel") for f in frames if f.get("turn_id")} == {"telegram"}
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    row = next(s for s in sessions if s["slug"] == "telegram-dm-4242")
    assert (row["chat_type"], row["channel"], row["display_name"]) == ("telegram_dm", "telegram", "Lu Chen")
    said = await _history(daemon, "telegram-dm-4242")
    assert said[0]["role"] == "user" and said[0]["content"].startswith('<from name="Lu Chen" username="lu"')
    # The desktop's own chat carries on as before.
    main = await daemon.ws("/agents/ana/chat")
    assert kind((await run_turn(main, "hi"))[-1]) == "TurnCompleted"
    assert len(botapi.sent(TOKEN, "sendMessage")) == 1


async def test_the_main_humans_own_chat_is_the_main_chat_and_new_people_apply_at_once(daemon, botapi):
    await telegram_agent(daemon, botapi)
    _, config = await daemon.get("/agents/ana/config", expect=200)
    config["main_human"] = {"telegram_user_id": "5151"}
    await daemon.put("/agents/ana/config", config, expect=200)
    main = await daemon.ws("/agents/ana/chat")
    botapi.message(TOKEN, "from my phone", sender=SAM)
    await botapi.wait_for(lambda: texts(botapi, SAM["id"]))
    frames = await frames_until(main, lambda f: kind(f) == "TurnCompleted")
    assert frames[-1]["channel"] == "telegram" and "from my phone" in frames[-1]["response"]
    assert (await _history(daemon, "main"))[0]["content"] == "from my phone"
    # Someone added to the people while the agent runs is answered without a restart.
    config["telegram"]["allowed_user_ids"] = [LU["id"], 6161]
    await daemon.put("/agents/ana/config", config, expect=200)
    botapi.message(TOKEN, "hi, I'm new", sender={"id": 6161, "is_bot": False, "first_name": "Noa"})
    await botapi.wait_for(lambda: texts(botapi, 6161))


async def test_strangers_are_turned_away_and_hear_nothing_at_all(daemon, botapi):
    await telegram_agent(daemon, botapi)
    botapi.message(TOKEN, "who are you?", sender=SAM)
    botapi.message(TOKEN, "anyone here?", chat={"id": -4444, "type": "group", "title": "Strangers"}, sender=SAM)
    botapi.message(TOKEN, "still me", sender=SAM)
    botapi.message(TOKEN, "ping")  # Lu, to know the others were read before it

    await botapi.wait_for(lambda: texts(botapi, LU["id"]))
    _, listed = await daemon.get("/agents/ana/turned-away", expect=200)
    entries = {e["key"]: e for e in listed["entries"]}
    assert set(entries) == {"telegram:5151", "telegram:-4444"}
    person, group = entries["telegram:5151"], entries["telegram:-4444"]
    assert (person["name"], person["subject"], person["preview"], person["kind"]) == \
        ("Sam", "User id 5151", "still me", "person")
    assert (group["name"], group["subject"], group["last_sender"], group["kind"]) == \
        ("Strangers", "Group id -4444", "Sam", "group")
    assert person["last_seen"] > 0 and person["channel"] == "telegram" and person["can_allow"] is False
    to_them = [c for c in botapi.calls if c["params"].get("chat_id") in (SAM["id"], -4444)]
    assert to_them == []
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    assert [s["slug"] for s in sessions] == ["telegram-dm-4242"]


async def test_groups_it_answers_in_and_groups_it_only_listens_to(daemon, botapi):
    await telegram_agent(daemon, botapi, allowed_chat_ids=[GROUP["id"], QUIET["id"]],
                         listen_only_chat_ids=[QUIET["id"]])
    botapi.message(TOKEN, "nice weather", chat=GROUP, sender=SAM)
    asked = botapi.message(TOKEN, "@tamsel_test_bot water the fern?", chat=GROUP, sender=SAM,
                           entities=[{"type": "mention", "offset": 0, "length": 16}])
    for text in ("@tamsel_test_bot are you there?", "/stop", "/verbose@tamsel_test_bot"):
        botapi.message(TOKEN, text, chat=QUIET, sender=SAM)
    botapi.message(TOKEN, "ping")

    reply = (await botapi.wait_for(lambda: botapi.sent(TOKEN, "sendMessage", GROUP["id"])))[0]
    assert "water the fern" in reply["text"]
    assert reply["reply_parameters"]["message_id"] == botapi.pushed[asked]["message"]["message_id"]
    await botapi.wait_for(lambda: texts(botapi, LU["id"]))
    await wait_for(lambda: _quiet_session_has(daemon, 3))
    assert [c for c in botapi.calls if c["params"].get("chat_id") == QUIET["id"]] == []
    group_history = await _history(daemon, f"telegram-group-{GROUP['id']}")
    # The message nobody asked the bot about is kept as context of the next turn.
    assert group_history[0]["role"] == "user" and "nice weather" in group_history[0]["content"]
    assert len(botapi.sent(TOKEN, "sendMessage", GROUP["id"])) == 1
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    quiet = next(s for s in sessions if s["slug"] == f"telegram-group-{QUIET['id']}")
    assert (quiet["chat_type"], quiet["display_name"], quiet["running"]) == ("telegram_group", "Neighbours", None)


async def _quiet_session_has(daemon, count: int) -> bool:
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    row = next((s for s in sessions if s["slug"] == f"telegram-group-{QUIET['id']}"), None)
    return row is not None and row["message_count"] >= count


async def test_a_long_reply_arrives_in_pieces_and_markup_telegram_refuses_goes_as_plain_text(daemon, botapi):
    await telegram_agent(daemon, botapi)
    botapi.message(TOKEN, "demo tokens 3000")
    await botapi.wait_for(lambda: len(texts(botapi, LU["id"])) >= 4)
    await asyncio.sleep(0.3)
    pieces = botapi.sent(TOKEN, "sendMessage", LU["id"])
    visible = [visible_text(p["text"], p.get("parse_mode"))[0] for p in pieces]
    assert all(utf16_len(v) <= 4096 for v in visible)
    reply = (await _history(daemon, "telegram-dm-4242"))[-1]["content"]
    assert "\n\n".join(visible) == reply.strip()

    botapi.fail(TOKEN, "sendMessage", 400, "Bad Request: can't parse entities: Unsupported start tag")
    botapi.message(TOKEN, "a *second* one")
    retried = await botapi.wait_for(lambda: [p for p in botapi.sent(TOKEN, "sendMessage", LU["id"])
                                             if "second" in p["text"]])
    assert retried[-1].get("parse_mode") is None and "a *second* one" in retried[-1]["text"]


async def test_a_file_lands_in_the_inbox_and_its_turn_names_it(daemon, botapi):
    await telegram_agent(daemon, botapi)
    botapi.add_file("photo-big", "photos/file_7.jpg", b"\xff\xd8 a fern")
    botapi.message(TOKEN, caption="my fern", photo=[{"file_id": "photo-small", "file_size": 10},
                                                   {"file_id": "photo-big", "file_size": 9}])
    reply = (await botapi.wait_for(lambda: texts(botapi, LU["id"])))[0]
    stored = list((daemon.settings.data_dir / "agents" / "ana" / "inbox").iterdir())
    assert [p.read_bytes() for p in stored] == [b"\xff\xd8 a fern"]
    assert stored[0].name in reply and "my fern" in reply
    said = (await _history(daemon, "telegram-dm-4242"))[0]
    assert said["attachments"] == [{"inbox": stored[0].name, "filename": stored[0].name, "mime_type": "image/jpeg"}]
    # A name that cannot be a file's keeps what it can.
    botapi.add_file("doc-1", "documents/file_8.txt", b"notes")
    botapi.message(TOKEN, caption="odd name", document={"file_id": "doc-1", "file_name": "a\x00b\ud800.txt"})
    await botapi.wait_for(lambda: any("odd name" in t for t in texts(botapi, LU["id"])))
    assert (daemon.settings.data_dir / "agents" / "ana" / "inbox" / "ab.txt").read_bytes() == b"notes"
    # A file Telegram won't hand over is said so, and the text still gets its answer.
    botapi.message(TOKEN, caption="and this", document={"file_id": "gone", "file_name": "notes.pdf"})
    await botapi.wait_for(lambda: any("couldn't fetch notes.pdf" in t for t in texts(botapi, LU["id"])))
    await botapi.wait_for(lambda: any("and this" in t for t in texts(botapi, LU["id"])))


async def test_stop_from_telegram_stops_that_chats_turn(daemon, botapi):
    await telegram_agent(daemon, botapi)
    watcher = await daemon.ws("/agents/ana/chat?session_slug=telegram-dm-4242")
    botapi.message(TOKEN, "demo slow")
    await frames_until(watcher, lambda f: kind(f) == "TextDelta")
    botapi.message(TOKEN, "/stop")
    frames = await frames_until(watcher, lambda f: kind(f) in ("TurnCancelled", "TurnCompleted"))
    assert kind(frames[-1]) == "TurnCancelled"
    await botapi.wait_for(lambda: "Stopped." in texts(botapi, LU["id"]))
    botapi.message(TOKEN, "/stop")
    await botapi.wait_for(lambda: any(t.startswith("Nothing to stop") for t in texts(botapi, LU["id"])))
    # The stopped turn's partial reply is not sent as if it were an answer.
    assert all("Stopped" in t or "Nothing" in t for t in texts(botapi, LU["id"]))


async def test_the_offset_is_kept_across_a_restart_so_nothing_is_handled_twice(daemon, botapi, settings):
    await telegram_agent(daemon, botapi)
    first = botapi.message(TOKEN, "once")
    await botapi.wait_for(lambda: texts(botapi, LU["id"]))
    await daemon.close()
    botapi.calls.clear()
    # The offset was confirmed only after the update was handled: the fake still holds it until asked past it.
    later = Daemon(settings)
    await later.start()
    try:
        later.app["quord.telegram"].sleep = Clock().sleep
        asked = await botapi.wait_for(lambda: polled(botapi))
        assert asked[0]["offset"] == first + 1
        botapi.message(TOKEN, "twice?")
        await botapi.wait_for(lambda: texts(botapi, LU["id"]))
        assert ["twice?" in t for t in texts(botapi, LU["id"])] == [True]
    finally:
        await later.close()


async def test_a_question_waits_in_the_desktop_app_and_the_chat_says_so(daemon, botapi):
    await telegram_agent(daemon, botapi)
    main = await daemon.ws("/agents/ana/chat")
    botapi.message(TOKEN, "demo permission")
    question = await next_frame(main)
    while kind(question) != "PermissionRequest":
        question = await next_frame(main)
    assert question["session_slug"] == "telegram-dm-4242"
    notice = await botapi.wait_for(lambda: [t for t in texts(botapi, LU["id"]) if "approval in Tamsel" in t])
    assert "Bash" in notice[0]
    # A page that connects later is asked too.
    late = await daemon.ws("/agents/ana/chat")
    assert kind(await next_frame(late)) == "PermissionRequest"
    await daemon.post(f"/agents/ana/permissions/{question['tool_use_id']}", {"decision": "allow"}, expect=200)
    assert kind(await next_frame(main)) == "PermissionResolved"
    await botapi.wait_for(lambda: any("today.md and ideas.md" in t for t in texts(botapi, LU["id"])))


async def test_verbose_lists_the_tools_when_the_agent_shows_them(daemon, botapi):
    await telegram_agent(daemon, botapi)
    botapi.message(TOKEN, "/verbose")
    await botapi.wait_for(lambda: "I'll list the tools I use in this chat." in texts(botapi, LU["id"]))
    botapi.message(TOKEN, "demo tools")
    await botapi.wait_for(lambda: any("quick search agrees" in t for t in texts(botapi, LU["id"])))
    lines = [p for p in botapi.sent(TOKEN, "sendMessage", LU["id"]) if p["text"].startswith("🔧")]
    assert all(p.get("disable_notification") is True for p in lines)
    listed = "\n".join(p["text"] for p in lines)
    assert "🔧 Read: notes/today.md" in listed and "🔧 WebSearch: how to keep tidy notes" in listed
    # Turned off for the agent, /verbose says so and no tool line goes out.
    _, config = await daemon.get("/agents/ana/config", expect=200)
    config["telegram"]["narrate_tools"] = False
    await daemon.put("/agents/ana/config", config, expect=200)
    before = len(texts(botapi, LU["id"]))
    botapi.message(TOKEN, "/verbose")
    botapi.message(TOKEN, "/verbose")
    botapi.message(TOKEN, "demo tools")
    await botapi.wait_for(lambda: len(texts(botapi, LU["id"])) >= before + 3)
    later = texts(botapi, LU["id"])[before:]
    assert any("turned off for this agent" in t for t in later) and not any(t.startswith("🔧") for t in later)


async def test_the_home_chat_gets_the_working_card_and_routine_reports(daemon, botapi):
    await telegram_agent(daemon, botapi, main_chat_id=LU["id"])
    main = await daemon.ws("/agents/ana/chat")
    await run_turn(main, "hi from the desktop")
    card = await botapi.wait_for(lambda: botapi.sent(TOKEN, "sendMessage", LU["id"]))
    assert card[0]["text"] == "⏳ Working on a desktop chat…" and card[0]["disable_notification"] is True
    deleted = await botapi.wait_for(lambda: botapi.sent(TOKEN, "deleteMessage", LU["id"]))
    assert len(deleted) == 1 and deleted[0]["message_id"] > 0

    (daemon.settings.data_dir / "agents" / "ana" / "cron.yaml").write_text(yaml.safe_dump(
        [{"name": "brief", "schedule": "0 8 * * *", "prompt": "Say **good** morning.", "delivery": "telegram"}]))
    await daemon.post("/agents/ana/cron/brief/run", expect=200)
    report = await botapi.wait_for(lambda: [p for p in botapi.sent(TOKEN, "sendMessage", LU["id"])
                                            if "good" in p["text"] and "Working" not in p["text"]])
    assert "<b>good</b>" in report[0]["text"] and not report[0].get("disable_notification")
    _, detail = await daemon.get("/agents/ana/routines/brief", expect=200)
    assert detail["runs"][-1]["note"] == "Started by hand · The report went to Telegram."
    assert detail["runs"][-1]["delivered"] is True
    assert await daemon.runtime.deliver_home("nobody", "x") is False


async def test_a_routine_report_with_no_home_chat_says_it_was_not_sent(daemon, botapi):
    await telegram_agent(daemon, botapi)
    (daemon.settings.data_dir / "agents" / "ana" / "cron.yaml").write_text(json.dumps(
        [{"name": "brief", "schedule": "0 8 * * *", "prompt": "Say hi.", "delivery": "telegram"}]))
    await daemon.post("/agents/ana/cron/brief/run", expect=200)

    async def note():
        _, detail = await daemon.get("/agents/ana/routines/brief", expect=200)
        return detail["runs"][-1]["note"] if detail["runs"] else None
    assert "The report was not sent: the agent's Telegram bot isn't connected" in await wait_for(note)
    assert botapi.sent(TOKEN, "sendMessage") == []


async def test_a_long_answer_sends_a_progress_note_now_and_then_unless_turned_off(daemon, botapi):
    await telegram_agent(daemon, botapi)
    bot = daemon.app["quord.telegram"].bots["ana"]
    ticks = iter(range(0, 100_000, 30))  # every look at the clock finds it 30 s later
    bot.clock = lambda: next(ticks)
    botapi.message(TOKEN, "demo tools")
    await botapi.wait_for(lambda: any("quick search agrees" in t for t in texts(botapi, LU["id"])))
    notes = [p for p in botapi.sent(TOKEN, "sendMessage", LU["id"]) if p["text"].startswith("⏳")]
    assert [n["text"] for n in notes] == ["⏳ Still working: Read: notes/today.md",
                                          "⏳ Still working: WebSearch: how to keep tidy notes"]
    assert all(n.get("disable_notification") is True for n in notes)
    _, config = await daemon.get("/agents/ana/config", expect=200)
    await daemon.put("/agents/ana/config", {**config, "progress_updates": {"enabled": False}}, expect=200)
    botapi.message(TOKEN, "demo tools again")
    await botapi.wait_for(lambda: sum("quick search agrees" in t for t in texts(botapi, LU["id"])) == 2)
    assert len([t for t in texts(botapi, LU["id"]) if t.startswith("⏳")]) == 2


async def test_the_nights_morning_summary_reaches_the_home_chat(daemon, botapi, model_server):
    await telegram_agent(daemon, botapi, main_chat_id=LU["id"], presence=False)
    await daemon.patch("/agents/ana/config", {"dream": {"schedule": "* * * * *", "timezone": "UTC"},
                                             "openai": {"base_url": model_server.base_url, "model": "local-7b"}},
                       expect=200)
    (daemon.storage.workspace_dir("ana") / "MEMORY.md").write_text("- likes coffee\n")
    await run_turn(await daemon.ws("/agents/ana/chat"), "No, I take tea.")
    model_server.script = [("tools", [("Write", {"file_path": "MEMORY.md", "content": "- likes tea\n"})]),
                           ("text", ["Now **tea**, not coffee."], 0)]
    before = clock(daemon).now()
    clock(daemon).advance(120)
    await tick(daemon.app, before, clock(daemon).now())
    summary = await botapi.wait_for(lambda: [p for p in botapi.sent(TOKEN, "sendMessage", LU["id"])
                                             if "tea" in p["text"]])
    assert summary[0]["text"] == "Now <b>tea</b>, not coffee." and summary[0]["parse_mode"] == "HTML"
    _, detail = await daemon.get("/agents/ana/routines/nightly-reflection", expect=200)
    assert "went to Telegram" in detail["runs"][-1]["note"]
