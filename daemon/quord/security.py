"""Middlewares that guard every route: Host, Origin (CORS), bearer token, body size, errors.

Order, outermost first: last-resort guard, Host check, CORS, error mapping, token.
The Host check keeps DNS-rebinding pages out; CORS admits only the shell's own
scheme (and development origins); the token admits only callers that could read
the data directory. Every refusal is a JSON reply {"detail": ...}.
"""

from __future__ import annotations

import asyncio
import hmac
import logging

from aiohttp import web

from .http import WEBSOCKET_MARK, ApiFailure, get_settings, json_error
from .atomic_files import is_disk_full
from .storage import StorageError

log = logging.getLogger("quord.http")

ALLOWED_METHODS = "GET, POST, PUT, PATCH, DELETE"
ALLOWED_HEADERS = "Authorization, Content-Type"
PREFLIGHT_MAX_AGE = "600"
TOKEN_KEY = "quord.token"


def is_websocket_handshake(request: web.Request) -> bool:
    """A real WebSocket handshake to a route that answers one: only there may the token ride in the
    query (a browser cannot set headers on a WebSocket), not on any route a request names with an
    Upgrade header."""
    return (request.method == "GET" and request.headers.get("Upgrade", "").lower() == "websocket"
            and "upgrade" in request.headers.get("Connection", "").lower()
            and bool(request.headers.get("Sec-WebSocket-Key"))
            and getattr(request.match_info.handler, WEBSOCKET_MARK, False))


@web.middleware
async def guard_middleware(request: web.Request, handler):
    """Last resort: whatever escapes becomes a JSON 500 without a traceback in the reply.

    A refusal sent before the request's body has fully arrived (an oversize upload, a
    bad token on a large body) closes the connection after the reply: the client must
    not send its next request on a connection that still carries the rest of this body.
    """
    try:
        response = await handler(request)
    except web.HTTPException as e:
        response = _http_exception_reply(e)
    except ApiFailure as e:
        response = json_error(e.status, e.detail)
    except ConnectionResetError:
        raise  # the client went away: there is nobody to answer
    except Exception as e:  # noqa: BLE001 - this is the boundary
        log.error("unhandled error in %s %s: %s: %s", request.method, request.path, type(e).__name__, e)
        response = json_error(500, "internal error")
    if response.status >= 400 and not response.prepared and not request.content.is_eof():
        await _refuse_and_close(request, response)
    return response


# How long a refused body keeps being read (and dropped) after the reply went out.
REFUSED_BODY_GRACE = 1.0


async def _refuse_and_close(request: web.Request, response: web.StreamResponse) -> None:
    """Sends a refusal of a request whose body is still arriving, then ends the connection.

    The client keeps sending for a moment; what arrives is read and dropped, so it
    reads this reply rather than a connection reset. Then the connection closes at
    once instead of lingering while the rest of a large upload trickles in.
    """
    response.force_close()
    await response.prepare(request)
    await response.write_eof()
    loop = asyncio.get_running_loop()
    deadline = loop.time() + REFUSED_BODY_GRACE
    while not request.content.is_eof():
        left = deadline - loop.time()
        transport = request.transport
        if left <= 0 or transport is None or transport.is_closing():
            break
        try:
            await asyncio.wait_for(request.content.readany(), min(left, 0.1))
        except asyncio.TimeoutError:
            continue
        except Exception:  # noqa: BLE001 - the client went away: nothing left to drop
            break
    request.protocol.force_close()


@web.middleware
async def host_middleware(request: web.Request, handler):
    settings = get_settings(request)
    host = request.headers.get("Host", "")
    if host not in settings.allowed_hosts:
        return json_error(403, "host not allowed")
    return await handler(request)


def _cors_headers(origin: str) -> dict:
    return {
        "Access-Control-Allow-Origin": origin,
        "Vary": "Origin",
    }


def cors_headers(request: web.Request) -> dict:
    """The CORS headers a reply to this request carries ({} without an allowed page origin).

    The middleware adds them to ordinary replies; a streamed reply is sent before the
    middleware sees it, so its handler puts these on before preparing it.
    """
    origin = request.headers.get("Origin")
    if origin is None or origin.rstrip("/") not in get_settings(request).allowed_origins:
        return {}
    return _cors_headers(origin)


@web.middleware
async def cors_middleware(request: web.Request, handler):
    origin = request.headers.get("Origin")
    if origin is None:
        # Not a browser page: the shell, curl, a test. The token decides.
        return await handler(request)
    allowed = get_settings(request).allowed_origins
    if origin.rstrip("/") not in allowed:
        return json_error(403, "origin not allowed")
    if request.method == "OPTIONS" and "Access-Control-Request-Method" in request.headers:
        wanted = request.headers.get("Access-Control-Request-Method", "").upper()
        if wanted not in ALLOWED_METHODS.split(", "):
            return json_error(403, f"method {wanted or '(none)'} not allowed", headers=_cors_headers(origin))
        headers = _cors_headers(origin)
        headers.update({
            "Access-Control-Allow-Methods": ALLOWED_METHODS,
            "Access-Control-Allow-Headers": ALLOWED_HEADERS,
            "Access-Control-Max-Age": PREFLIGHT_MAX_AGE,
        })
        return web.Response(status=204, headers=headers)
    response = await handler(request)
    if not response.prepared:
        response.headers.update(cors_headers(request))
    return response


def _http_exception_reply(e: web.HTTPException) -> web.Response:
    if e.status in (204, 304) or e.status < 400:
        return e  # redirects and empty answers pass through unchanged
    detail = e.reason or "error"
    if e.status == 413:
        detail = "request body is too large"
    headers = {}
    if e.status == 405 and "Allow" in e.headers:
        headers["Allow"] = e.headers["Allow"]
    return json_error(e.status, detail, headers=headers)


@web.middleware
async def error_middleware(request: web.Request, handler):
    """Refusals and storage failures become JSON replies; a full disk is a 507, never a bare 500."""
    try:
        return await handler(request)
    except ApiFailure as e:
        return json_error(e.status, e.detail)
    except web.HTTPException as e:
        return _http_exception_reply(e)
    except StorageError as e:
        return json_error(e.status, str(e))
    except OSError as e:
        if is_disk_full(e):
            log.error("%s %s: the disk is full: %s", request.method, request.path, e)
            return json_error(507, "the disk is full; nothing was changed")
        if isinstance(e, ConnectionError) or e.filename is None:
            raise  # a dropped connection, not the data directory
        log.error("%s %s: %s", request.method, request.path, e)
        return json_error(500, f"could not access the data directory: {e.strerror or e}")


def _presented_token(request: web.Request) -> str:
    auth = request.headers.get("Authorization", "")
    if auth[:7].lower() == "bearer ":
        return auth[7:].strip()
    if is_websocket_handshake(request):
        return request.query.get("token", "")
    return ""


def token_matches(expected: str, presented: str) -> bool:
    if not expected or not presented:
        return False
    return hmac.compare_digest(expected.encode("utf-8", "surrogateescape"),
                               presented.encode("utf-8", "surrogateescape"))


@web.middleware
async def auth_middleware(request: web.Request, handler):
    expected = request.app[TOKEN_KEY]
    if not token_matches(expected, _presented_token(request)):
        return json_error(401, "missing or invalid token", headers={"WWW-Authenticate": "Bearer"})
    return await handler(request)


@web.middleware
async def body_limit_middleware(request: web.Request, handler):
    """Refuses declared oversize bodies before any handler reads them.

    Multipart uploads may be as large as the upload limit; everything else is a
    JSON document held to the JSON limit (read_json enforces it again for
    bodies without a declared length).
    """
    settings = get_settings(request)
    length = request.content_length
    if length is not None:
        is_upload = request.content_type.startswith("multipart/")
        limit = settings.max_upload_bytes if is_upload else settings.max_json_bytes
        if length > limit:
            return json_error(413, f"request body is larger than {limit} bytes")
    return await handler(request)


MIDDLEWARES = [
    guard_middleware,
    host_middleware,
    cors_middleware,
    error_middleware,
    auth_middleware,
    body_limit_middleware,
]
