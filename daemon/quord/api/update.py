"""Application updates: the release check, the background download and the update job.

The release feed is a local JSON file ({"version", "notes_url"}); without one,
no releases are published for this computer and the state says so. A newer
release is downloaded in the background (played locally: the package is a
marker file in the data directory). The update job then walks

    downloading → backing_up → staging → staged → handing_over (→ installing → done)

and can be cancelled until the installation has started. Installing hands the
staged release to the desktop shell ("app"), or, when configured, to a helper
program the daemon starts itself ("quord"); a helper that cannot be started
fails the job with "helper_start_failed". A helper that reports success has
installed the new version: from then on this daemon reports it as installed.

The download is played (nothing is fetched), so every state says
``simulated: true``.
"""

from __future__ import annotations

import asyncio
import json
import logging
import re
import time
from pathlib import Path
from typing import Any, Optional

from aiohttp import web

from ..beneath import Tree
from ..catalog_common import clock, ensure_catalog, iso, options, read_doc, write_doc
from ..http import fail, get_runtime, get_settings, get_storage, json_reply, read_object
from ..atomic_files import atomic_write_bytes, atomic_write_json, is_disk_full, read_json_file
from ..util import cancel_tasks

BACKUP_FILE_LIMIT = 16 * 1024 * 1024

log = logging.getLogger("quord.update")

JOB_KEY = "quord.update.job"
DOC = "update"
VERSION_RE = re.compile(r"^\d{1,6}(?:\.\d{1,6}){1,3}(?:[-+][A-Za-z0-9.]{1,32})?$")
ACTIVE_JOB_STATES = ("downloading", "backing_up", "staging", "staged", "handing_over", "installing")
# Once installing has begun the old version may already be gone: no cancelling then.
UNCANCELLABLE_STATES = ("installing",)


class JobHolder:
    """The one update job of the daemon, with the task that drives it."""

    def __init__(self) -> None:
        self.job: Optional[dict] = None
        self.task: Optional[asyncio.Task] = None
        self.helper: Optional[asyncio.subprocess.Process] = None
        self.watch: Optional[asyncio.Task] = None
        self.lock = asyncio.Lock()
        # The version the installer helper reported installed, once it has.
        self.installed: Optional[str] = None


def _version_key(version: str) -> tuple:
    core = re.split(r"[-+]", version, maxsplit=1)[0]
    numbers = tuple(int(p) for p in core.split("."))
    # A pre-release sorts before its release.
    return numbers + ((0,) if "-" in version else (1,))


def _valid_version(value: Any) -> Optional[str]:
    if isinstance(value, str) and VERSION_RE.match(value):
        return value
    return None


def _installed(app: web.Application) -> str:
    holder: JobHolder = app[JOB_KEY]
    return holder.installed or options(app).app_version


def _update_dir(app: web.Application) -> Path:
    return get_settings(app).data_dir / "update"


def _package_path(app: web.Application, version: str) -> Path:
    return _update_dir(app) / "downloads" / f"tamsel-{version}.json"


def _load(app: web.Application) -> dict:
    doc = read_doc(app, DOC, {})
    doc.setdefault("check", True)
    if not isinstance(doc.get("check"), bool):
        doc["check"] = True
    return doc


def _save(app: web.Application, doc: dict) -> None:
    write_doc(app, DOC, doc)


def _read_feed(app: web.Application) -> tuple[Optional[dict], Optional[str]]:
    """(release, None), or (None, reason) when no release can be known."""
    feed = options(app).update_feed
    if feed is None or not feed.exists():
        return None, "no_platform"
    value = read_json_file(feed, None)
    if not isinstance(value, dict) or _valid_version(value.get("version")) is None:
        log.warning("update feed %s is not a release description", feed)
        return None, "feed_unreadable"
    notes = value.get("notes_url")
    return {
        "version": value["version"],
        "notes_url": notes if isinstance(notes, str) and notes.startswith(("https://", "http://")) else None,
        "download_fails": value.get("download_fails") is True,
    }, None


def _check(app: web.Application, doc: dict) -> None:
    """Reads the release feed and starts the background download of a newer release."""
    now = clock(app).now()
    doc["checked_at"] = now
    release, reason = _read_feed(app)
    installed = _installed(app)
    if release is None:
        doc.update(state="unknown", reason=reason, latest=None, notes_url=None)
        return
    latest = release["version"]
    doc["latest"] = latest
    doc["notes_url"] = release["notes_url"]
    doc["reason"] = None
    try:
        newer = _version_key(latest) > _version_key(installed)
        older = _version_key(latest) < _version_key(installed)
    except ValueError:
        doc.update(state="unknown", reason="version_unreadable")
        return
    doc["state"] = "available" if newer else ("ahead" if older else "up_to_date")
    download = doc.get("download") if isinstance(doc.get("download"), dict) else None
    if newer and options(app).update_installable:
        if download is None or download.get("version") != latest or download.get("state") == "failed" and \
                download.get("retry_at", 0) <= now:
            doc["download"] = {"state": "downloading", "version": latest, "reason": None, "started_at": now,
                               "fails": release["download_fails"]}
    elif not newer:
        doc["download"] = None


def _advance_download(app: web.Application, doc: dict) -> None:
    download = doc.get("download")
    if not isinstance(download, dict) or download.get("state") != "downloading":
        return
    now = clock(app).now()
    if now - float(download.get("started_at") or 0) < options(app).update_download_seconds:
        return
    version = download.get("version")
    if _valid_version(version) is None:
        doc["download"] = None
        return
    if download.get("fails"):
        download.update(state="failed", reason="network", retry_at=now + 3600)
        return
    atomic_write_json(_package_path(app, version), {"version": version, "downloaded_at": now})
    download.update(state="ready", reason=None, ready_at=now)


def _refresh(app: web.Application) -> dict:
    doc = _load(app)
    before = json.dumps(doc, sort_keys=True, default=str)
    checked_at = doc.get("checked_at")
    if doc["check"] and (not isinstance(checked_at, (int, float))
                         or clock(app).now() - checked_at >= options(app).update_check_interval):
        _check(app, doc)
    _advance_download(app, doc)
    if json.dumps(doc, sort_keys=True, default=str) != before:
        _save(app, doc)
    return doc


def _public_download(download: Any) -> Optional[dict]:
    if not isinstance(download, dict):
        return None
    return {"state": download.get("state"), "version": download.get("version"), "reason": download.get("reason")}


def _public_job(job: Optional[dict]) -> Optional[dict]:
    if job is None:
        return None
    return {k: job.get(k) for k in ("id", "state", "version", "reason", "error", "started_by", "backup")} | {
        "started_at": iso(job.get("started_at")), "updated_at": iso(job.get("updated_at"))}


def _state_reply(app: web.Application, doc: dict) -> dict:
    opts = options(app)
    state = doc.get("state") or "unknown"
    reason = doc.get("reason")
    if state == "unknown" and doc.get("checked_at") is None:
        reason = "not_checked_yet"
    last = doc.get("last_result") if isinstance(doc.get("last_result"), dict) else None
    return {
        "state": state,
        "reason": reason if state == "unknown" else None,
        "installed": _installed(app),
        "latest": doc.get("latest"),
        "installable": bool(opts.update_installable),
        "installable_reason": None if opts.update_installable else "not_replaceable",
        "download": _public_download(doc.get("download")),
        "notes_url": doc.get("notes_url"),
        "checked_at": iso(doc.get("checked_at")) if isinstance(doc.get("checked_at"), (int, float)) else None,
        "check": doc["check"],
        "last_result": last,
        "job": _public_job(app[JOB_KEY].job),
        "simulated": True,
    }


def _set_job(app: web.Application, **changes: Any) -> None:
    job = app[JOB_KEY].job
    if job is None:
        return
    job.update(changes)
    job["updated_at"] = clock(app).now()


def _record_result(app: web.Application, state: str, version: str, reason: Optional[str]) -> None:
    doc = _load(app)
    previous = doc.get("last_result") if isinstance(doc.get("last_result"), dict) else {}
    doc["last_result"] = {
        "state": state,
        "version": version,
        "from_version": _installed(app),
        "reason": reason,
        "finished_at": iso(clock(app).now()),
        "retry": bool(previous.get("retry")) and previous.get("version") == version,
    }
    _save(app, doc)


# -- the job ---------------------------------------------------------------------

async def _pause(app: web.Application) -> None:
    await asyncio.sleep(options(app).update_step_seconds)


def _back_up_agents(app: web.Application, version: str) -> str:
    """Copies every agent's settings, soul and routines aside before anything changes."""
    storage = get_storage(app)
    stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(clock(app).now()))
    target = _update_dir(app) / "backups" / f"{stamp}-before-{version}"
    n = 1
    while target.exists():
        n += 1
        target = _update_dir(app) / "backups" / f"{stamp}-before-{version}-{n}"
    target.mkdir(parents=True)
    for slug in storage.list_agent_slugs():
        source = Tree(storage.agent_dir(slug), shown=slug)
        folder = target / slug
        folder.mkdir()
        for name in ("quor.yaml", "SOUL.md", "cron.yaml"):
            data = source.read_bytes(name, BACKUP_FILE_LIMIT)  # a link or an enormous file is not copied
            if data is not None:
                atomic_write_bytes(folder / name, data)
    return str(target)


async def _run_job(app: web.Application) -> None:
    holder: JobHolder = app[JOB_KEY]
    job = holder.job
    assert job is not None
    version = job["version"]
    try:
        while True:
            doc = _refresh(app)
            download = doc.get("download") if isinstance(doc.get("download"), dict) else {}
            if download.get("version") == version and download.get("state") == "ready":
                break
            if download.get("version") != version or download.get("state") != "downloading":
                _set_job(app, state="failed", reason="download_failed", error="The download did not finish.")
                return
            await asyncio.sleep(max(0.05, min(1.0, options(app).update_download_seconds / 4)))
        _set_job(app, state="backing_up")
        await _pause(app)
        backup = await asyncio.get_running_loop().run_in_executor(None, _back_up_agents, app, version)
        _set_job(app, backup=backup, state="staging")
        await _pause(app)
        if not _package_path(app, version).is_file():
            _set_job(app, state="failed", reason="file_changed", error="The downloaded release is missing.")
            return
        _set_job(app, state="staged")
    except asyncio.CancelledError:
        raise
    except OSError as e:
        reason = "low_disk" if is_disk_full(e) else "internal"
        log.error("update preparation failed: %s", e)
        _set_job(app, state="failed", reason=reason, error=str(e))
    except Exception as e:  # noqa: BLE001 - the job reports its failure instead of dying silently
        log.error("update preparation failed: %s: %s", type(e).__name__, e)
        _set_job(app, state="failed", reason="internal", error="internal error")


async def _watch_helper(app: web.Application, process: asyncio.subprocess.Process, version: str) -> None:
    code = await process.wait()
    if code == 0:
        _set_job(app, state="done")
        _record_result(app, "done", version, None)
        app[JOB_KEY].installed = version
        # Measured against the new version, the release just installed is no longer an update.
        doc = _load(app)
        _check(app, doc)
        _save(app, doc)
    else:
        _set_job(app, state="failed", reason="internal", error=f"the installer exited with status {code}")
        _record_result(app, "failed", version, "internal")


# -- routes ------------------------------------------------------------------------

async def get_update(request: web.Request) -> web.Response:
    return json_reply(_state_reply(request.app, _refresh(request.app)))


async def check_update(request: web.Request) -> web.Response:
    doc = _load(request.app)
    _check(request.app, doc)
    _advance_download(request.app, doc)
    _save(request.app, doc)
    return json_reply(_state_reply(request.app, doc))


async def retry_update(request: web.Request) -> web.Response:
    body = await read_object(request)
    version = _valid_version(body.str("version"))
    if version is None:
        fail(400, "version must be a release version such as 0.4.33")
    doc = _refresh(request.app)
    last = doc.get("last_result") if isinstance(doc.get("last_result"), dict) else {}
    if last.get("state") not in ("rolled_back", "rollback_failed") or last.get("version") != version:
        fail(409, f"there is no failed installation of {version} to try again")
    if doc.get("latest") != version or doc.get("state") != "available":
        fail(409, f"{version} is not the latest release any more")
    last["retry"] = True
    doc["download"] = {"state": "downloading", "version": version, "reason": None,
                       "started_at": clock(request.app).now(), "fails": False}
    _save(request.app, doc)
    return json_reply(_state_reply(request.app, doc))


async def update_settings(request: web.Request) -> web.Response:
    body = await read_object(request)
    check = body.bool("check")
    doc = _load(request.app)
    doc["check"] = check
    _save(request.app, doc)
    return json_reply(_state_reply(request.app, _refresh(request.app)))


async def prepare_update(request: web.Request) -> web.Response:
    app = request.app
    body = await read_object(request)
    version = _valid_version(body.str("version"))
    if version is None:
        fail(400, "version must be a release version such as 0.4.33")
    anyway = body.bool("anyway", required=False, default=False)
    holder: JobHolder = app[JOB_KEY]
    async with holder.lock:
        doc = _refresh(app)
        if not options(app).update_installable:
            fail(409, "This installation can't update itself.")
        if doc.get("state") != "available" or doc.get("latest") != version:
            fail(409, f"{version} is not an update available for this computer")
        if holder.job is not None and holder.job.get("state") in ACTIVE_JOB_STATES:
            fail(409, "An update is already being prepared.")
        if not anyway:
            busy = list(get_runtime(app).busy_agents())
            if busy:
                return json_reply({"detail": "Some agents are still working.", "busy": sorted(busy)}, status=409)
        now = clock(app).now()
        holder.job = {"id": f"job-{int(now * 1000)}", "state": "downloading", "version": version, "reason": None,
                      "error": None, "started_by": None, "backup": None, "started_at": now, "updated_at": now}
        holder.task = asyncio.get_running_loop().create_task(_run_job(app))
    return json_reply({"job": _public_job(holder.job)}, status=202)


async def install_update(request: web.Request) -> web.Response:
    app = request.app
    body = await read_object(request)
    version = _valid_version(body.str("version"))
    if version is None:
        fail(400, "version must be a release version such as 0.4.33")
    holder: JobHolder = app[JOB_KEY]
    opts = options(app)
    async with holder.lock:
        job = holder.job
        if job is None or job.get("version") != version:
            fail(409, f"{version} has not been prepared; prepare it first")
        if job.get("state") != "staged":
            fail(409, f"the update is not ready to install (it is {job.get('state')})")
        if opts.update_handover == "app":
            _set_job(app, state="handing_over", started_by="app")
            return json_reply({"job": _public_job(job), "started_by": "app"})
        helper = opts.update_helper
        try:
            if not helper:
                raise FileNotFoundError("no installer helper is configured")
            process = await asyncio.create_subprocess_exec(
                helper, version, str(_package_path(app, version)),
                stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.DEVNULL,
                stderr=asyncio.subprocess.DEVNULL, start_new_session=True)
        except (OSError, ValueError) as e:
            log.error("could not start the installer helper: %s", e)
            _set_job(app, state="failed", reason="helper_start_failed", error=str(e))
            _record_result(app, "failed", version, "helper_start_failed")
            return json_reply({"detail": "helper_start_failed"}, status=500)
        holder.helper = process
        _set_job(app, state="installing", started_by="quord")
        # The installer outlives the daemon if it has to; only the watch over it ends with the daemon.
        holder.watch = asyncio.get_running_loop().create_task(_watch_helper(app, process, version))
        return json_reply({"job": _public_job(job), "started_by": "quord"})


async def cancel_job(request: web.Request) -> web.Response:
    app = request.app
    holder: JobHolder = app[JOB_KEY]
    async with holder.lock:
        job = holder.job
        if job is None:
            return json_reply({"job": None})
        state = job.get("state")
        if state in UNCANCELLABLE_STATES:
            fail(409, "The installation has already started and can't be cancelled.")
        if state in ACTIVE_JOB_STATES:
            if holder.task is not None and not holder.task.done():
                holder.task.cancel()
                try:
                    await holder.task
                except (asyncio.CancelledError, Exception):  # noqa: BLE001 - it is being stopped
                    pass
            _set_job(app, state="cancelled")
        return json_reply({"job": _public_job(job)})


async def _job_context(app: web.Application):
    yield
    holder: JobHolder = app[JOB_KEY]
    await cancel_tasks([holder.task, holder.watch])
    job = holder.job
    if job is not None and job.get("state") in ("downloading", "backing_up", "staging"):
        # A preparation cut short by a restart is reported, quietly, as interrupted.
        _record_result(app, "failed", job["version"], "interrupted")


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    app[JOB_KEY] = JobHolder()
    app.router.add_get("/system/update", get_update)
    app.router.add_post("/system/update/check", check_update)
    app.router.add_post("/system/update/retry", retry_update)
    app.router.add_put("/system/update/settings", update_settings)
    app.router.add_post("/system/update/prepare", prepare_update)
    app.router.add_post("/system/update/install", install_update)
    app.router.add_delete("/system/update/job", cancel_job)
    app.cleanup_ctx.append(_job_context)
