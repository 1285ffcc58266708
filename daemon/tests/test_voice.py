"""Voice on Telegram: a voice note is transcribed by Gemini for the agent to read, and an agent whose owner
turned voice replies on can speak through ElevenLabs, its words arriving as a voice note. Only the two
services are faked; each key goes to its own service, in a header, and into no text or log line."""

import logging

import pytest

from fake_voice import AUDIO
from quord.settings import Settings
from telegram_helpers import LU, TOKEN, telegram_agent, texts

GEMINI_KEY = "AIza-gemini-secret-0123456789"
ELEVEN_KEY = "sk_eleven_secret_0123456789"
OGG = b"OggS\x00 a voice note"


async def _history(daemon) -> list[dict]:
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    row = next(s for s in sessions if s["slug"] == "telegram-dm-4242")
    _, messages = await daemon.get(f"/agents/ana/lcm/conversations/{row['conversation_id']}/messages"
                                   "?latest=true&limit=100&include_tools=true", expect=200)
    return messages


async def _voice_note(daemon, botapi, number: int = 1) -> dict:
    """Lu sends a voice note; what the agent was given to read (its first user message)."""
    botapi.add_file(f"voice-{number}", f"voice/file_{number}.oga", OGG)
    botapi.message(TOKEN, voice={"file_id": f"voice-{number}", "mime_type": "audio/ogg", "duration": 3})
    await botapi.wait_for(lambda: len(texts(botapi, LU["id"])) >= number)
    return [m for m in await _history(daemon) if m["role"] == "user"][number - 1]


@pytest.mark.parametrize("answer, note", [
    (("text", "Water the fern on Friday."), "[Voice note, transcribed]\nWater the fern on Friday."),
    (("status", 400, {"error": {"message": f"API key not valid: {GEMINI_KEY}"}}),
     "could not be transcribed: Gemini answered 400: API key not valid: [key]]"),
    (("status", 403, {"error": {"message": "Permission denied"}}),
     "could not be transcribed: Gemini refused the key: Permission denied]"),
    (("raw", "text/html", b"<html>Bad gateway</html>"), "could not be transcribed: Gemini's answer held no transcript.]"),
    (("text", "  "), "could not be transcribed: Gemini heard nothing to transcribe.]"),
])
async def test_a_voice_note_reaches_the_agent_transcribed_or_with_why_it_was_not(daemon, botapi, voice_api, caplog,
                                                                                  answer, note):
    await telegram_agent(daemon, botapi)
    await daemon.patch("/agents/ana/config", {"stt": {"enabled": True}}, expect=200)
    await daemon.put("/agents/ana/secrets/TAMSEL_GEMINI_API_KEY", {"value": GEMINI_KEY}, expect=200)
    voice_api.transcripts = [answer]
    caplog.set_level(logging.DEBUG)
    said = await _voice_note(daemon, botapi)
    assert note in said["content"]
    # The recording is kept whatever Gemini made of it.
    inbox = daemon.storage.agent_dir("ana") / "inbox"
    assert [p.read_bytes() for p in inbox.iterdir()] == [OGG]
    (request,) = voice_api.requests
    assert request["path"] == "/v1beta/models/gemini-2.5-flash:generateContent"
    assert request["headers"]["x-goog-api-key"] == GEMINI_KEY and not request["query"]
    assert request["body"]["contents"][0]["parts"][1]["inline_data"]["mime_type"] == "audio/ogg"
    assert GEMINI_KEY not in said["content"] + caplog.text + "".join(texts(botapi, LU["id"]))


async def test_a_voice_note_is_sent_to_gemini_only_when_its_owner_turned_transcription_on(daemon, botapi,
                                                                                           voice_api):
    await telegram_agent(daemon, botapi)
    await daemon.put("/agents/ana/secrets/TAMSEL_GEMINI_API_KEY", {"value": GEMINI_KEY}, expect=200)
    said = await _voice_note(daemon, botapi, 1)
    assert "Voice note" not in said["content"] and said["attachments"][0]["mime_type"] == "audio/ogg"
    assert voice_api.requests == []
    # On, but without a key anywhere: the agent is told why it has only the recording.
    await daemon.patch("/agents/ana/config", {"stt": {"enabled": "yes"}}, expect=200)
    await daemon.delete("/agents/ana/secrets/TAMSEL_GEMINI_API_KEY", expect=200)
    said = await _voice_note(daemon, botapi, 2)
    assert "no Gemini API key is saved for this agent" in said["content"]
    assert voice_api.requests == []


async def _speaking_agent(daemon, botapi, model_server, **tts):
    await telegram_agent(daemon, botapi)
    await daemon.patch("/agents/ana/config", {"openai": {"base_url": model_server.base_url, "model": "local-7b"},
                                              "tts": {"enabled": True, **tts}}, expect=200)
    await daemon.put("/agents/ana/secrets/TAMSEL_ELEVENLABS_API_KEY", {"value": ELEVEN_KEY}, expect=200)


def _offered(model_server) -> set:
    return {t["function"]["name"] for t in model_server.requests[-1]["body"].get("tools", [])}


async def test_an_agent_that_speaks_sends_its_words_as_a_voice_note(daemon, botapi, model_server, voice_api):
    await _speaking_agent(daemon, botapi, model_server, voice_id="Rachel_21")
    # Files off governs files only: a spoken reply still goes.
    await daemon.patch("/agents/ana/config", {"outbound_files": {"enabled": False}}, expect=200)
    model_server.script = [("tools", [("Speak", {"text": " Good morning, Lu. "})]), ("text", ["Said it."], 0)]
    botapi.message(TOKEN, "say good morning")
    await botapi.wait_for(lambda: "Said it." in texts(botapi, LU["id"]))
    (request,) = voice_api.requests
    assert (request["path"], request["query"]) == ("/v1/text-to-speech/Rachel_21", {"output_format": "mp3_44100_128"})
    assert request["headers"]["xi-api-key"] == ELEVEN_KEY and request["body"]["text"] == "Good morning, Lu."
    (sent,) = botapi.sent(TOKEN, "sendVoice", LU["id"])
    assert (sent["voice"]["data"], sent["voice"]["content_type"]) == (AUDIO, "audio/mpeg")
    assert model_server.tool_results(1)[0]["content"] == "Spoken: the person got it as a voice note in the chat."


async def test_speaking_is_offered_only_in_a_telegram_chat_with_voice_replies_on_and_a_key(daemon, botapi,
                                                                                          model_server, voice_api):
    await _speaking_agent(daemon, botapi, model_server, voice_id="not a voice!")
    botapi.message(TOKEN, "hello")
    await botapi.wait_for(lambda: len(model_server.requests) == 1)
    assert "Speak" in _offered(model_server)
    # The desktop chat has no voice note to send.
    ws = await daemon.ws("/agents/ana/chat")
    await ws.send_json({"type": "message", "message": "hello from the desktop"})
    await botapi.wait_for(lambda: len(model_server.requests) == 2)
    assert "Speak" not in _offered(model_server)
    await ws.close()
    await daemon.delete("/agents/ana/secrets/TAMSEL_ELEVENLABS_API_KEY", expect=200)
    botapi.message(TOKEN, "no key now")
    await botapi.wait_for(lambda: len(model_server.requests) == 3)
    assert "Speak" not in _offered(model_server)
    # A key written in quor.yaml (here from the agent's .env file) counts, and the switch decides.
    (daemon.storage.agent_dir("ana") / ".env").write_text("ELEVEN=" + ELEVEN_KEY + "\n")
    await daemon.patch("/agents/ana/config", {"tts": {"elevenlabs_api_key": "${ELEVEN}"}}, expect=200)
    model_server.script = [("tools", [("Speak", {"text": "hi"})]), ("text", ["ok"], 0)]
    botapi.message(TOKEN, "with a key in the file")
    await botapi.wait_for(lambda: len(model_server.requests) == 5)
    assert "Speak" in _offered(model_server)
    # A voice id that is not one speaks in the built-in voice, with the key from the file.
    assert voice_api.requests[0]["path"] == "/v1/text-to-speech/JBFqnCBsd6RMkjVDRZzb"
    assert voice_api.requests[0]["headers"]["xi-api-key"] == ELEVEN_KEY
    await daemon.patch("/agents/ana/config", {"tts": {"enabled": "off"}}, expect=200)
    botapi.message(TOKEN, "switched off")
    await botapi.wait_for(lambda: len(model_server.requests) == 6)
    assert "Speak" not in _offered(model_server)


@pytest.mark.parametrize("speech, telegram, why", [
    (("status", 401, {"detail": {"status": "invalid_api_key", "message": f"Invalid API key {ELEVEN_KEY}"}}), None,
     "Nothing was spoken: ElevenLabs refused the key: Invalid API key [key]"),
    (("status", 429, {"detail": {"message": "Quota exceeded"}}), None,
     "Nothing was spoken: ElevenLabs is busy or out of credits: Quota exceeded"),
    (("raw", "application/json", b'{"ok": true}'), None, "Nothing was spoken: ElevenLabs answered without any audio."),
    (("audio", AUDIO), (400, "Bad Request: VOICE_MESSAGES_FORBIDDEN"),
     "voice.mp3 was not sent: Telegram refused it (Bad Request: VOICE_MESSAGES_FORBIDDEN)."),
])
async def test_a_voice_reply_that_cannot_go_is_told_to_the_model(daemon, botapi, model_server, voice_api, caplog,
                                                                speech, telegram, why):
    await _speaking_agent(daemon, botapi, model_server)
    voice_api.speech = [speech]
    if telegram:
        botapi.fail(TOKEN, "sendVoice", *telegram)
    caplog.set_level(logging.DEBUG)
    model_server.script = [("tools", [("Speak", {"text": "Hello"})]), ("text", ["Sorry, text it is."], 0)]
    botapi.message(TOKEN, "say hello")
    await botapi.wait_for(lambda: "Sorry, text it is." in texts(botapi, LU["id"]))
    (result,) = model_server.tool_results(1)
    assert why in result["content"]
    assert botapi.sent(TOKEN, "sendVoice") == []
    assert ELEVEN_KEY not in result["content"] + caplog.text


@pytest.mark.parametrize("name, value, field, expected", [
    ("QUORD_ELEVENLABS_BASE_URL", None, "elevenlabs_base_url", "https://api.elevenlabs.io"),
    ("QUORD_GEMINI_BASE_URL", " http://127.0.0.1:8081/ ", "gemini_base_url", "http://127.0.0.1:8081"),
    ("QUORD_GEMINI_BASE_URL", "generativelanguage.googleapis.com", "gemini_base_url", ValueError),
    ("QUORD_ELEVENLABS_BASE_URL", "https://me:pw@proxy.example", "elevenlabs_base_url", ValueError),
    ("QUORD_TELEGRAM_API_BASE", "ftp://api.telegram.org", "telegram_api_base", ValueError),
])
def test_the_services_addresses_come_from_the_environment_and_a_wrong_one_stops_the_start(tmp_path, name, value,
                                                                                         field, expected):
    env = {"TAMSEL_DATA_DIR": str(tmp_path)} | ({name: value} if value is not None else {})
    if expected is ValueError:
        with pytest.raises(ValueError, match=name):
            Settings.from_env(env)
    else:
        assert getattr(Settings.from_env(env), field) == expected
