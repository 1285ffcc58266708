"""The daemon-wide local model server: where it is, which model, its key, and whether every agent uses it.

Stored in the daemon document "local_model" ({"base_url", "model", "active"}); the key
is the secret LOCAL_MODEL_API_KEY, whose ``provider`` records the address it was
given for. A key is only ever sent to that address: once the address changes,
the old key is dropped, never carried over. QUORD_OPENAI_BASE_URL (with
QUORD_OPENAI_MODEL and QUORD_OPENAI_API_KEY) overrides the stored settings and
puts every agent on that server.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from .model_server import DEFAULT_LOCAL_BASE_URL, normalize_base_url
from .settings import EngineSettings
from .storage import Storage

DOC = "local_model"
KEY_SECRET = "LOCAL_MODEL_API_KEY"
KEEP = object()  # "leave the key as it is" for ``save``


@dataclass
class LocalServer:
    base_url: str
    model: Optional[str]
    api_key: Optional[str]
    active: bool
    source: str  # "settings" or "environment"


def _clean(value: object) -> Optional[str]:
    return value.strip() if isinstance(value, str) and value.strip() else None


def stored(storage: Storage) -> dict:
    """The saved settings, normalised: {"base_url", "model", "active"} (base_url None when never saved)."""
    doc = storage.read_doc(DOC, {})
    doc = doc if isinstance(doc, dict) else {}
    try:
        base = normalize_base_url(doc["base_url"]) if _clean(doc.get("base_url")) else None
    except ValueError:
        base = None
    return {"base_url": base, "model": _clean(doc.get("model")), "active": doc.get("active") is True and base is not None}


def key_for(storage: Storage, base_url: Optional[str]) -> Optional[str]:
    """The stored key, when it was given for ``base_url``."""
    if not base_url:
        return None
    entry = storage.read_secrets().get(KEY_SECRET)
    if not entry or entry.get("provider") != base_url:
        return None
    return entry["value"]


def from_environment(settings: EngineSettings) -> Optional[LocalServer]:
    if not settings.openai_base_url:
        return None
    try:
        base = normalize_base_url(settings.openai_base_url)
    except ValueError:
        base = settings.openai_base_url.rstrip("/")
    return LocalServer(base, settings.openai_model, settings.openai_api_key, True, "environment")


def effective(storage: Storage, settings: EngineSettings) -> Optional[LocalServer]:
    """The server every agent uses now, if one is set for all agents (the environment first)."""
    env = from_environment(settings)
    if env is not None:
        return env
    saved = stored(storage)
    if not saved["active"] or not saved["model"]:
        return None
    return LocalServer(saved["base_url"], saved["model"], key_for(storage, saved["base_url"]), True, "settings")


def save(storage: Storage, *, base_url: str, model: Optional[str], api_key: object = KEEP) -> None:
    """Saves the address and model; ``api_key``: a text sets it, None removes it, KEEP keeps it (same address only)."""
    previous = stored(storage)
    changed_address = previous["base_url"] != base_url
    storage.write_doc(DOC, {"base_url": base_url, "model": model,
                            "active": previous["active"] and not changed_address and model is not None})
    if isinstance(api_key, str):
        storage.set_secret(KEY_SECRET, api_key, provider=base_url)
    elif api_key is None or (changed_address and storage.get_secret(KEY_SECRET) is not None):
        storage.delete_secret(KEY_SECRET)


def set_active(storage: Storage, active: bool) -> None:
    doc = storage.read_doc(DOC, {})
    doc = doc if isinstance(doc, dict) else {}
    if (doc.get("active") is True) != active:
        doc["active"] = active
        storage.write_doc(DOC, doc)


def public_state(storage: Storage, settings: EngineSettings) -> dict:
    """What the settings section shows; never the key itself."""
    saved = stored(storage)
    env = from_environment(settings)
    return {
        "base_url": saved["base_url"] or DEFAULT_LOCAL_BASE_URL,
        "saved": saved["base_url"] is not None,
        "default_base_url": DEFAULT_LOCAL_BASE_URL,
        "model": saved["model"],
        "key_set": key_for(storage, saved["base_url"]) is not None,
        "active": saved["active"] and saved["model"] is not None,
        "environment": None if env is None else {"base_url": env.base_url, "model": env.model,
                                                 "key_set": bool(env.api_key)},
    }
