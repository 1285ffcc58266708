"""Request and reply helpers shared by every route module.

Handlers raise ``ApiFailure`` (or call ``fail``) for anything a caller did
wrong; the error middleware turns it into a JSON reply {"detail": ...}.
"""

from __future__ import annotations

import json
import math
import re
from typing import Any, Iterable, NoReturn, Optional

from aiohttp import web

from .util import read_up_to

# Agent slugs are what the interface derives from a name: lower-case letters,
# digits and inner dashes or underscores.
SLUG_RE = re.compile(r"^[a-z0-9](?:[a-z0-9_-]{0,62}[a-z0-9])?$")
# Session slugs, chat ids, room and group ids, request ids: a little wider,
# never a path separator or a dot, so they are safe as file names.
NAME_RE = re.compile(r"^[A-Za-z0-9](?:[A-Za-z0-9_-]{0,126}[A-Za-z0-9])?$")
# Names of stored secrets: environment-variable names, and the user's own names for
# search keys ("brave-main"), so "-" is allowed after the first character.
SECRET_NAME_RE = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9_-]{0,127}$")


class ApiFailure(Exception):
    """A request the daemon refuses: becomes a JSON reply {"detail": detail} with this status."""

    def __init__(self, status: int, detail: Any):
        super().__init__(f"{status}: {detail}")
        self.status = status
        self.detail = detail


def fail(status: int, detail: Any) -> NoReturn:
    raise ApiFailure(status, detail)


def json_error(status: int, detail: Any, headers: Optional[dict] = None) -> web.Response:
    return web.json_response({"detail": detail}, status=status, headers=headers)


def json_reply(value: Any, status: int = 200) -> web.Response:
    return web.json_response(value, status=status, dumps=dumps)


def no_content() -> web.Response:
    return web.Response(status=204)


def dumps(value: Any) -> str:
    """Compact JSON with the text as it is (replies, frames). A number that JSON cannot carry (a
    hand-edited setting of .nan or .inf) goes out as null rather than as a document no reader takes."""
    try:
        return json.dumps(value, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
    except ValueError:
        return json.dumps(_finite(value), ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def _finite(value: Any) -> Any:
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(v) for v in value]
    return value


def valid_text(text: str) -> bool:
    """Whether ``text`` can be stored as UTF-8 (a lone surrogate from a \\ud800 escape cannot)."""
    try:
        text.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


class BadJson(ValueError):
    """A JSON text the daemon does not take; the message says why, for the sender."""


def _no_constant(name: str) -> Any:
    raise BadJson(f"{name} is not a number JSON can carry; send a finite number")


def parse_json(text: str) -> Any:
    """A JSON text parsed; BadJson for one that holds NaN or Infinity, or text that is not valid
    Unicode (such text could not be stored, and would break the conversation it went into)."""
    try:
        value = json.loads(text, parse_constant=_no_constant)
    except BadJson:
        raise
    except json.JSONDecodeError as e:
        raise BadJson(f"not valid JSON: {e.msg} at line {e.lineno} column {e.colno}") from None
    except RecursionError:
        raise BadJson(f"nested deeper than {MAX_JSON_DEPTH} levels") from None
    if nesting_depth(value) > MAX_JSON_DEPTH:
        raise BadJson(f"nested deeper than {MAX_JSON_DEPTH} levels")
    stack = [value]
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            if not valid_text(item):
                raise BadJson("it holds text that is not valid Unicode (a lone surrogate code point)")
        elif isinstance(item, dict):
            stack.extend(item.keys())
            stack.extend(item.values())
        elif isinstance(item, list):
            stack.extend(item)
    return value


WEBSOCKET_MARK = "answers_websocket_handshake"


def websocket_route(handler):
    """Marks a handler that answers a WebSocket handshake (the token may ride in its query)."""
    setattr(handler, WEBSOCKET_MARK, True)
    return handler


# Accessors for the objects create_app puts on the application.

def app_of(request_or_app) -> web.Application:
    return request_or_app.app if isinstance(request_or_app, web.Request) else request_or_app


def get_settings(request_or_app):
    return app_of(request_or_app)["quord.settings"]


def get_storage(request_or_app):
    return app_of(request_or_app)["quord.storage"]


def get_runtime(request_or_app):
    return app_of(request_or_app)["quord.runtime"]


def get_rooms(request_or_app):
    return app_of(request_or_app)["quord.rooms"]


# Validation.

def validate_slug(value: Any, what: str = "agent") -> str:
    if not isinstance(value, str) or not SLUG_RE.match(value):
        fail(422, f"invalid {what} slug: use lower-case letters, digits and dashes")
    return value


def validate_name(value: Any, what: str = "name", pattern: "re.Pattern[str]" = NAME_RE) -> str:
    if not isinstance(value, str) or not pattern.match(value):
        fail(422, f"invalid {what}")
    return value


def path_slug(request: web.Request, key: str = "id") -> str:
    """An agent slug from the path; a malformed one is refused before any lookup."""
    return validate_slug(request.match_info.get(key), "agent")


def path_name(request: web.Request, key: str, what: str, pattern: "re.Pattern[str]" = NAME_RE) -> str:
    return validate_name(request.match_info.get(key), what, pattern)


async def read_json(request: web.Request, *, allow_empty: bool = False, default: Any = None) -> Any:
    """The request body parsed as JSON, within the JSON size limit.

    An empty body gives ``default`` when ``allow_empty``; otherwise 400.
    """
    limit = get_settings(request).max_json_bytes
    if request.content_length is not None and request.content_length > limit:
        fail(413, f"request body is larger than {limit} bytes")
    raw = await read_up_to(request.content, limit + 1)
    if len(raw) > limit:
        fail(413, f"request body is larger than {limit} bytes")
    if not raw.strip():
        if allow_empty:
            return default
        fail(400, "request body is empty; a JSON document was expected")
    try:
        return parse_json(raw.decode("utf-8"))
    except UnicodeDecodeError:
        fail(400, "request body is not UTF-8 text")
    except BadJson as e:
        fail(400, f"request body is {e}" if str(e).startswith(("not valid", "nested")) else f"request body refused: {e}")


MAX_JSON_DEPTH = 64


def nesting_depth(value: Any) -> int:
    """How deeply lists and objects nest in a parsed JSON value (without recursion)."""
    deepest = 0
    stack = [(value, 1)]
    while stack:
        item, depth = stack.pop()
        if isinstance(item, dict):
            children = item.values()
        elif isinstance(item, list):
            children = item
        else:
            continue
        deepest = max(deepest, depth)
        if depth > MAX_JSON_DEPTH:
            return depth
        stack.extend((child, depth + 1) for child in children)
    return deepest


async def read_object(request: web.Request, *, allow_empty: bool = False) -> "Body":
    value = await read_json(request, allow_empty=allow_empty, default={})
    if not isinstance(value, dict):
        fail(422, "request body must be a JSON object")
    return Body(value)


_MISSING = object()


class Body:
    """Typed access to the members of a JSON object body; wrong types fail with 422."""

    def __init__(self, data: dict):
        self.data = data

    def __contains__(self, key: str) -> bool:
        return key in self.data

    def raw(self, key: str, default: Any = None) -> Any:
        return self.data.get(key, default)

    def _get(self, key: str, required: bool, nullable: bool):
        if key not in self.data:
            if required:
                fail(422, f"'{key}' is required")
            return _MISSING
        value = self.data[key]
        if value is None:
            if nullable:
                return None
            if required:
                fail(422, f"'{key}' must not be null")
            return _MISSING
        return value

    def str(self, key: str, *, required: bool = True, default: Optional[str] = None, nullable: bool = False,
            max_len: int = 100_000, allow_empty: bool = True, strip: bool = False) -> Optional[str]:
        value = self._get(key, required, nullable)
        if value is _MISSING:
            return default
        if value is None:
            return None
        if not isinstance(value, str):
            fail(422, f"'{key}' must be a string")
        if strip:
            value = value.strip()
        if not allow_empty and value == "":
            fail(422, f"'{key}' must not be empty")
        if len(value) > max_len:
            fail(422, f"'{key}' is longer than {max_len} characters")
        return value

    def bool(self, key: str, *, required: bool = True, default: Optional[bool] = None) -> Optional[bool]:
        value = self._get(key, required, False)
        if value is _MISSING:
            return default
        if not isinstance(value, bool):
            fail(422, f"'{key}' must be true or false")
        return value

    def int(self, key: str, *, required: bool = True, default: Optional[int] = None,
            minimum: Optional[int] = None, maximum: Optional[int] = None) -> Optional[int]:
        value = self._get(key, required, False)
        if value is _MISSING:
            return default
        if isinstance(value, bool) or not isinstance(value, int):
            fail(422, f"'{key}' must be an integer")
        if minimum is not None and value < minimum:
            fail(422, f"'{key}' must be at least {minimum}")
        if maximum is not None and value > maximum:
            fail(422, f"'{key}' must be at most {maximum}")
        return value

    def choice(self, key: str, choices: Iterable[str], *, required: bool = True,
               default: Optional[str] = None) -> Optional[str]:
        options = tuple(choices)
        value = self._get(key, required, False)
        if value is _MISSING:
            return default
        if not isinstance(value, str) or value not in options:
            fail(422, f"'{key}' must be one of: {', '.join(options)}")
        return value

    def str_list(self, key: str, *, required: bool = True, default: Optional[list] = None,
                 max_items: int = 1000, max_len: int = 1000) -> Optional[list]:
        value = self._get(key, required, False)
        if value is _MISSING:
            return default
        if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
            fail(422, f"'{key}' must be a list of strings")
        if len(value) > max_items:
            fail(422, f"'{key}' has more than {max_items} entries")
        if any(len(v) > max_len for v in value):
            fail(422, f"an entry of '{key}' is longer than {max_len} characters")
        return list(value)

    def obj(self, key: str, *, required: bool = True, default: Optional[dict] = None) -> Optional[dict]:
        value = self._get(key, required, False)
        if value is _MISSING:
            return default
        if not isinstance(value, dict):
            fail(422, f"'{key}' must be an object")
        return value


def query_int(request: web.Request, key: str, *, default: Optional[int] = None,
              minimum: Optional[int] = None, maximum: Optional[int] = None) -> Optional[int]:
    raw = request.query.get(key)
    if raw is None or raw == "":
        return default
    try:
        value = int(raw, 10)
    except ValueError:
        fail(422, f"query parameter '{key}' must be an integer")
    if minimum is not None and value < minimum:
        fail(422, f"query parameter '{key}' must be at least {minimum}")
    if maximum is not None and value > maximum:
        fail(422, f"query parameter '{key}' must be at most {maximum}")
    return value


def query_bool(request: web.Request, key: str, default: bool = False) -> bool:
    raw = request.query.get(key)
    if raw is None or raw == "":
        return default
    if raw.lower() in ("true", "1", "yes"):
        return True
    if raw.lower() in ("false", "0", "no"):
        return False
    fail(422, f"query parameter '{key}' must be true or false")
