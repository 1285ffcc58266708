"""Voice, as an agent's quor.yaml sets it (`tts.*` and `stt.*`, read into one typed model here), and the
two outside services that do it: ElevenLabs speaks a reply (text to speech) and Gemini transcribes a
voice note. Each key goes only to its own service's address (``Settings.elevenlabs_base_url``,
``Settings.gemini_base_url``), in a header, and no error text this module hands out carries it.
"""

from __future__ import annotations

import asyncio
import base64
import json
import urllib.parse
from dataclasses import dataclass
from typing import Any, Callable, Optional

import aiohttp

from .agent_keys import agent_key
from .agentconfig import truthy
from .settings import Settings
from .storage import Storage

ELEVENLABS_KEY = "TAMSEL_ELEVENLABS_API_KEY"
GEMINI_KEY = "TAMSEL_GEMINI_API_KEY"
# The built-in voice, when the owner chose none.
DEFAULT_VOICE = "JBFqnCBsd6RMkjVDRZzb"
SPEECH_MODEL = "eleven_multilingual_v2"
SPEECH_FORMAT = "mp3_44100_128"
TRANSCRIPTION_MODEL = "gemini-2.5-flash"
TRANSCRIBE_PROMPT = ("Transcribe this voice note word for word, in the language it is spoken in. Answer with the "
                     "transcript only.")
# What one voice reply may say, and the most audio sent to be transcribed (Gemini takes up to 20 MB in one
# request, its base64 included).
MAX_SPOKEN_CHARS = 5000
MAX_AUDIO_BYTES = 14 * 1024 * 1024
CALL_SECONDS = 120.0
_VOICE_ID_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-")


@dataclass(frozen=True)
class Voice:
    """``tts.enabled`` (voice replies, off by default), ``tts.voice_id`` and ``stt.enabled`` (transcription,
    off by default)."""

    speaks: bool = False
    voice_id: str = DEFAULT_VOICE
    listens: bool = False

    @classmethod
    def of(cls, config: Optional[dict]) -> "Voice":
        tts = (config or {}).get("tts")
        tts = tts if isinstance(tts, dict) else {}
        stt = (config or {}).get("stt")
        stt = stt if isinstance(stt, dict) else {}
        voice = tts.get("voice_id")
        usable = isinstance(voice, str) and 0 < len(voice.strip()) <= 64 and set(voice.strip()) <= _VOICE_ID_CHARS
        return cls(truthy(tts.get("enabled"), False), voice.strip() if usable else DEFAULT_VOICE,
                   truthy(stt.get("enabled"), False))


def speech_key(storage: Storage, slug: str, config: Optional[dict]) -> Optional[str]:
    return agent_key(storage, slug, config, "tts.elevenlabs_api_key", ELEVENLABS_KEY)


def transcription_key(storage: Storage, slug: str, config: Optional[dict]) -> Optional[str]:
    return agent_key(storage, slug, config, "stt.gemini_api_key", GEMINI_KEY)


class VoiceError(Exception):
    """The service could not do it; ``reason`` says why in a person's words (never with the key)."""

    def __init__(self, reason: str):
        super().__init__(reason)
        self.reason = reason


def _service_message(raw: bytes, key: str) -> str:
    """The words a service's error answer gives (ElevenLabs' ``detail``, Google's ``error.message``), with the
    key blotted out should the service quote it back."""
    try:
        body: Any = json.loads(raw)
    except ValueError:
        return ""
    if not isinstance(body, dict):
        return ""
    detail = body.get("detail") if isinstance(body.get("detail"), (dict, str)) else body.get("error")
    if isinstance(detail, dict):
        detail = detail.get("message")
    return detail.replace(key, "[key]").strip()[:300] if isinstance(detail, str) and key else ""


class VoiceServices:
    """Speaks and transcribes through the services at the addresses the settings give (read at each call)."""

    def __init__(self, http: Callable[[], aiohttp.ClientSession], settings: Settings):
        self.http = http
        self.settings = settings

    async def _post(self, service: str, url: str, key_header: dict, body: dict) -> tuple[bytes, str]:
        key = next(iter(key_header.values()))
        try:
            async with self.http().post(url, json=body, headers=key_header, allow_redirects=False,
                                        timeout=aiohttp.ClientTimeout(total=CALL_SECONDS)) as resp:
                raw = await resp.read()
                status, kind = resp.status, resp.headers.get("Content-Type", "")
        except asyncio.TimeoutError:
            raise VoiceError(f"{service} did not answer in time.") from None
        except (aiohttp.ClientError, OSError) as e:
            raise VoiceError(f"{service} can't be reached ({type(e).__name__}).") from None
        if status != 200:
            said = _service_message(raw, key)
            what = {401: "refused the key", 403: "refused the key", 429: "is busy or out of credits"}.get(
                status, f"answered {status}")
            raise VoiceError(f"{service} {what}" + (f": {said}" if said else "."))
        return raw, kind

    async def speak(self, key: str, voice_id: str, text: str) -> bytes:
        """``text`` spoken in the voice, as MP3."""
        url = (f"{self.settings.elevenlabs_base_url.rstrip('/')}/v1/text-to-speech/{urllib.parse.quote(voice_id, safe='')}"
               f"?output_format={SPEECH_FORMAT}")
        audio, kind = await self._post("ElevenLabs", url, {"xi-api-key": key},
                                       {"text": text[:MAX_SPOKEN_CHARS], "model_id": SPEECH_MODEL})
        if not audio or not kind.startswith("audio/"):
            raise VoiceError("ElevenLabs answered without any audio.")
        return audio

    async def transcribe(self, key: str, audio: bytes, mime_type: str) -> str:
        """What is said in a recording."""
        if len(audio) > MAX_AUDIO_BYTES:
            raise VoiceError("the voice note is too long to transcribe.")
        url = f"{self.settings.gemini_base_url.rstrip('/')}/v1beta/models/{TRANSCRIPTION_MODEL}:generateContent"
        raw, _kind = await self._post("Gemini", url, {"x-goog-api-key": key}, {"contents": [{"parts": [
            {"text": TRANSCRIBE_PROMPT},
            {"inline_data": {"mime_type": mime_type, "data": base64.b64encode(audio).decode("ascii")}}]}]})
        try:
            reply = json.loads(raw)
            parts = reply["candidates"][0]["content"]["parts"]
            text = "".join(p["text"] for p in parts if isinstance(p, dict) and isinstance(p.get("text"), str))
        except (ValueError, KeyError, IndexError, TypeError):
            raise VoiceError("Gemini's answer held no transcript.") from None
        if not text.strip():
            raise VoiceError("Gemini heard nothing to transcribe.")
        return text.strip()
