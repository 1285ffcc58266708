"""OpenRouter's key and catalogue, asked of OpenRouter itself (a fake of it on loopback)."""

import logging

from catalog_helpers import clock

KEY = "sk-or-v1-" + "5" * 64
DAY = 24 * 3600


def _record(mid: str, **extra) -> dict:
    return {"id": mid, "name": mid.upper(), "description": "a long text the interface never reads",
            "context_length": 200_000, "pricing": {"prompt": "0.000001", "completion": "0.000002"},
            "architecture": {"input_modalities": ["text"], "output_modalities": ["text"]},
            "top_provider": {"context_length": 200_000, "max_completion_tokens": 64_000},
            "supported_parameters": ["tools", "max_tokens"], **extra}


async def test_a_key_openrouter_takes_is_saved_and_never_logged(daemon, model_server, caplog):
    caplog.set_level(logging.DEBUG)
    daemon.settings.engine.openrouter_base_url = model_server.base_url
    model_server.keys = {KEY: "sk-or-v1-555...555"}
    _, reply = await daemon.post("/openrouter/key", {"value": KEY}, expect=200)
    assert reply["checked"] is True and reply["warning"] is None and reply["reload"] == {"failed": []}
    assert model_server.key_requests == [f"Bearer {KEY}"]
    assert daemon.storage.get_secret("OPENROUTER_API_KEY") == KEY
    assert KEY not in caplog.text


async def test_a_refused_key_says_so_and_is_not_saved(daemon, model_server):
    daemon.settings.engine.openrouter_base_url = model_server.base_url
    status, reply = await daemon.post("/openrouter/key", {"value": KEY})
    assert status == 422 and reply["detail"] == "OpenRouter refused this key: User not found. Nothing was saved."
    assert KEY not in reply["detail"]
    _, state = await daemon.get("/openrouter", expect=200)
    assert state["key_set"] is False


async def test_offline_the_key_is_kept_and_said_to_be_unchecked(daemon):
    # The test daemon's OpenRouter address has nothing listening.
    _, reply = await daemon.post("/openrouter/key", {"value": KEY}, expect=200)
    assert reply["checked"] is False and "could not be reached" in reply["warning"]
    _, state = await daemon.get("/openrouter", expect=200)
    assert state["key_set"] is True


async def test_the_catalogue_is_openrouters_cached_refreshed_and_stale_only_after_a_failed_refresh(daemon,
                                                                                                  model_server):
    # Never reached: the models the daemon ships with stand in, marked stale.
    _, shipped = await daemon.get("/openrouter/models", expect=200)
    assert shipped["stale"] is True and shipped["models"]

    daemon.settings.engine.openrouter_base_url = model_server.base_url
    model_server.catalogue = [_record("acme/one"), {"name": "no id"}, _record("acme/two")]
    _, listed = await daemon.get("/openrouter/models?refresh=true", expect=200)
    assert listed["stale"] is False and [m["id"] for m in listed["models"]] == ["acme/one", "acme/two"]
    first = listed["models"][0]
    assert first["max_completion_tokens"] == 64_000 and "description" not in first and first["name"] == "ACME/ONE"

    # Kept on disk: within a day OpenRouter is not asked again.
    model_server.catalogue = [_record("acme/three")]
    asked = len(model_server.model_requests)
    _, again = await daemon.get("/openrouter/models", expect=200)
    assert [m["id"] for m in again["models"]] == ["acme/one", "acme/two"]
    assert len(model_server.model_requests) == asked

    # A day old: fetched again by itself.
    clock(daemon).advance(DAY)
    _, fresh = await daemon.get("/openrouter/models", expect=200)
    assert [m["id"] for m in fresh["models"]] == ["acme/three"] and fresh["stale"] is False

    # A refresh that fails keeps the last catalogue and marks it stale, until one succeeds.
    daemon.settings.engine.openrouter_base_url = "http://127.0.0.1:9/api/v1"
    _, failed = await daemon.get("/openrouter/models?refresh=true", expect=200)
    assert [m["id"] for m in failed["models"]] == ["acme/three"] and failed["stale"] is True
    daemon.settings.engine.openrouter_base_url = model_server.base_url
    _, back = await daemon.get("/openrouter/models?refresh=true", expect=200)
    assert back["stale"] is False


async def test_a_catalogue_that_is_not_one_changes_nothing(daemon, model_server):
    daemon.settings.engine.openrouter_base_url = model_server.base_url
    model_server.catalogue = [_record("acme/one")]
    await daemon.get("/openrouter/models?refresh=true", expect=200)
    for broken in ([], [{"name": "no ids at all"}]):
        model_server.catalogue = broken
        _, reply = await daemon.get("/openrouter/models?refresh=true", expect=200)
        assert [m["id"] for m in reply["models"]] == ["acme/one"] and reply["stale"] is True
