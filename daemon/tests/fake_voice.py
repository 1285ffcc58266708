"""A fake of the two voice services on loopback: ElevenLabs' text to speech and Gemini's generateContent.

Each request is kept in ``requests`` ({service, path, query, headers, body}). ``speech`` and
``transcripts`` say what the next answer of each service is: ("audio", bytes) or ("text", transcript) for a
good one, ("status", code, body) for an error answer, ("raw", content_type, bytes) for anything at all.
An empty queue answers a short MP3 or the transcript "hello there".
"""

from __future__ import annotations

import json

from aiohttp import web

from helpers import LoopbackService

AUDIO = b"ID3\x03\x00 a spoken reply"


class FakeVoice(LoopbackService):
    def __init__(self) -> None:
        self.requests: list[dict] = []
        self.speech: list[tuple] = []
        self.transcripts: list[tuple] = []
        app = web.Application()
        app.router.add_post("/v1/text-to-speech/{voice}", self.speak)
        app.router.add_post("/v1beta/models/{model}", self.generate)
        super().__init__(app)

    async def _keep(self, service: str, request: web.Request) -> None:
        self.requests.append({"service": service, "path": request.path, "query": dict(request.query),
                              "headers": dict(request.headers), "body": await request.json()})

    @staticmethod
    def _answer(step: tuple) -> web.Response:
        if step[0] == "status":
            return web.Response(status=step[1], text=json.dumps(step[2]), content_type="application/json")
        return web.Response(body=step[2], content_type=step[1])

    async def speak(self, request: web.Request) -> web.Response:
        await self._keep("elevenlabs", request)
        step = self.speech.pop(0) if self.speech else ("audio", AUDIO)
        if step[0] == "audio":
            return web.Response(body=step[1], content_type="audio/mpeg")
        return self._answer(step)

    async def generate(self, request: web.Request) -> web.Response:
        await self._keep("gemini", request)
        step = self.transcripts.pop(0) if self.transcripts else ("text", "hello there")
        if step[0] == "text":
            return web.json_response({"candidates": [{"content": {"parts": [{"text": step[1]}], "role": "model"}}]})
        return self._answer(step)
