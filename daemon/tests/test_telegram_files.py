"""Files an agent sends to the person on Telegram: offered only where the chat takes one and the owner lets it,
sent from the workspace as a photo or a document, and every refusal told to the model."""

import pytest

from helpers import run_turn
from telegram_helpers import GROUP, LU, QUIET, TOKEN, telegram_agent, texts

PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 64


async def _agent(daemon, botapi, model_server, **telegram):
    await telegram_agent(daemon, botapi, **telegram)
    await daemon.patch("/agents/ana/config", {"openai": {"base_url": model_server.base_url, "model": "local-7b"}},
                       expect=200)
    workspace = daemon.storage.workspace_dir("ana")
    (workspace / "charts").mkdir()
    (workspace / "charts" / "sales.png").write_bytes(PNG)
    (workspace / "report.csv").write_text("month,sales\nmay,12\n")


def _offered(request: dict) -> set:
    return {t["function"]["name"] for t in request["body"].get("tools", [])}


@pytest.mark.parametrize("path, method, mime", [
    ("charts/sales.png", "sendPhoto", "image/png"),
    ("report.csv", "sendDocument", "text/csv"),
])
async def test_an_agent_sends_a_file_of_its_workspace_to_the_chat_it_answers(daemon, botapi, model_server, path,
                                                                            method, mime):
    await _agent(daemon, botapi, model_server)
    model_server.script = [("tools", [("SendFile", {"file_path": path, "caption": "May's numbers"})]),
                           ("text", ["There you are."], 0)]
    botapi.message(TOKEN, "send me the numbers")
    await botapi.wait_for(lambda: "There you are." in texts(botapi, LU["id"]))
    (sent,) = botapi.sent(TOKEN, method, LU["id"])
    field = sent["photo" if method == "sendPhoto" else "document"]
    name = path.rsplit("/", 1)[-1]
    workspace = daemon.storage.workspace_dir("ana")
    assert (field["filename"], field["content_type"], field["data"]) == (name, mime, (workspace / path).read_bytes())
    assert sent["caption"] == "May's numbers"
    assert "SendFile" in _offered(model_server.requests[0])
    assert model_server.tool_results(1)[0]["content"] == f"Sent {name} to the chat."


async def test_a_file_goes_only_where_the_chat_takes_one_and_the_owner_lets_it(daemon, botapi, model_server):
    await _agent(daemon, botapi, model_server, allowed_chat_ids=[GROUP["id"]], listen_only_chat_ids=[QUIET["id"]])
    # A desktop chat has no Telegram chat to send to.
    await run_turn(await daemon.ws("/agents/ana/chat"), "hello from the desktop")
    assert "SendFile" not in _offered(model_server.requests[-1])
    # A Telegram chat does, while "Let it send you files" is on (its default).
    botapi.message(TOKEN, "hello from the phone")
    await botapi.wait_for(lambda: len(model_server.requests) == 2)
    assert "SendFile" in _offered(model_server.requests[-1])
    await daemon.patch("/agents/ana/config", {"outbound_files": {"enabled": False}}, expect=200)
    botapi.message(TOKEN, "and now?")
    await botapi.wait_for(lambda: len(model_server.requests) == 3)
    assert "SendFile" not in _offered(model_server.requests[-1])
    # A file named anyway is no tool at all, and nothing is sent.
    await daemon.patch("/agents/ana/config", {"outbound_files": {"enabled": "no"}}, expect=200)
    model_server.script = [("tools", [("SendFile", {"file_path": "report.csv"})]), ("text", ["ok"], 0)]
    botapi.message(TOKEN, "send it")
    await botapi.wait_for(lambda: len(model_server.requests) == 5)
    assert "there is no tool named 'SendFile'" in model_server.tool_results(4)[0]["content"]
    assert botapi.sent(TOKEN, "sendDocument") == []


@pytest.mark.parametrize("arguments, fails, why", [
    ({"file_path": "../../secrets.json"}, None, "outside the workspace"),
    ({"file_path": "missing.pdf"}, None, "missing.pdf does not exist"),
    ({"file_path": "charts"}, None, "charts is a folder"),
    ({"file_path": "report.csv"}, (400, "Bad Request: file is too big"),
     "report.csv was not sent: Telegram refused it (Bad Request: file is too big)."),
])
async def test_a_file_that_cannot_go_is_told_to_the_model(daemon, botapi, model_server, arguments, fails, why):
    await _agent(daemon, botapi, model_server)
    if fails:
        botapi.fail(TOKEN, "sendDocument", *fails)
    model_server.script = [("tools", [("SendFile", arguments)]), ("text", ["Sorry."], 0)]
    botapi.message(TOKEN, "send it")
    await botapi.wait_for(lambda: "Sorry." in texts(botapi, LU["id"]))
    (result,) = model_server.tool_results(1)
    assert why in result["content"]
    assert not [c for c in botapi.calls if c["method"] in ("sendDocument", "sendPhoto") and "refused" not in c]
