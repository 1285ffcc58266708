"""Skills: the shipped bundles, an agent's own skills, their versions, proposals and archive."""

from __future__ import annotations

from pathlib import Path

from aiohttp import web

from .. import catalog_own_skills as own_skills
from .. import catalog_skills as skills
from ..catalog_common import agent_slug, ensure_catalog, read_agent_config, save_agent_config
from ..http import Body, fail, get_runtime, json_reply, path_name, query_int, read_json, read_object, validate_slug
from ..prompt import SkillNote

ACTIONS = ("lock", "restore", "archive", "unarchive", "mark-mine", "approve", "decline")
# The agent's own skill tool, reachable from outside so a walk-through (or a test) can play
# the agent writing a skill: what happens follows the agent's learned_skills.mode.
AGENT_WRITE = "agent-write"
MAX_WRITE_FILES = 16


def _text(text: str) -> web.Response:
    return web.Response(text=text, content_type="text/markdown", charset="utf-8",
                        headers={"Cache-Control": "no-store"})


def _skill_name(request: web.Request) -> str:
    return path_name(request, "name", "skill name", skills.NAME_RE)


async def list_skills(request: web.Request) -> web.Response:
    raw = request.query.get("agent")
    bundles = skills.list_bundles(request.app)
    if not raw:
        for bundle in bundles:
            for skill in bundle["skills"]:
                skill["active"] = skill["autoload"]
                skill["qualified"] = f"{bundle['name']}:{skill['name']}"
        return json_reply({"bundles": bundles, "workspace": [], "archived": [], "learning_mode": "ask"})
    slug = validate_slug(raw, "agent")
    if get_runtime(request).agent(slug) is None:
        fail(404, f"No agent named '{slug}'.")
    config = read_agent_config(request, slug)
    bundle_of: dict[str, str] = {}
    for bundle in bundles:
        for skill in bundle["skills"]:
            qualified = f"{bundle['name']}:{skill['name']}"
            skill["qualified"] = qualified
            skill["active"] = skills.is_active(config, qualified, skill["autoload"])
            bundle_of.setdefault(skill["name"], qualified)
    own = own_skills.OwnSkills(request.app, slug)
    names = sorted(set(own.names()) | set(own.names_with_proposals()))
    workspace = [own.record(name, config, bundle_of) for name in names]
    archived = []
    for name in own.archived_names():
        meta, _body, _problem = skills.parse_front_matter(own.archived_files(name).get(skills.SKILL_FILE, ""))
        archived.append({"name": name, "description": skills.meta_str(meta, "description") or ""})
    own.save()
    return json_reply({"bundles": bundles, "workspace": workspace, "archived": archived,
                       "learning_mode": skills.learning_mode(config)})


async def toggle_skill(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    body = await read_object(request)
    bundle = body.str("bundle", max_len=128)
    name = body.str("name", max_len=128)
    active = body.bool("active")
    if not skills.valid_skill_name(bundle) or not skills.valid_skill_name(name):
        fail(422, "invalid skill or bundle name")
    if bundle == skills.CUSTOM_BUNDLE:
        own = own_skills.OwnSkills(request.app, slug)
        if name not in own.names():
            fail(404, f"{slug} has no skill named {name}")
        default = True
    else:
        path = skills.bundle_skill_file(request.app, bundle, name)
        if path is None:
            fail(404, f"no skill {bundle}:{name}")
        default = skills.meta_bool(skills.skill_meta(path.parent), "autoload")
    config = read_agent_config(request, slug)
    qualified = f"{bundle}:{name}"
    updated = skills.with_switch(config, qualified, active, default)
    outcome = await save_agent_config(request, slug, updated, [f"skills: {qualified} {'on' if active else 'off'}"])
    return json_reply({"qualified": qualified, "active": active, **outcome})


async def skill_body(request: web.Request) -> web.Response:
    raw = request.match_info.get("name", "")
    bundle, sep, name = raw.partition(":")
    if not sep:
        # An unqualified name is found when exactly one bundle has it.
        matches = [b["name"] for b in skills.list_bundles(request.app) if any(s["name"] == raw for s in b["skills"])]
        if len(matches) != 1:
            fail(404 if not matches else 409, f"no single skill named {raw}; use <bundle>:<skill>")
        bundle, name = matches[0], raw
    if not skills.valid_skill_name(bundle) or not skills.valid_skill_name(name):
        fail(422, "invalid skill name")
    path = skills.bundle_skill_file(request.app, bundle, name)
    text = skills.read_skill_text(path) if path is not None else None
    if text is None:
        unshown = skills.why_not_shown(path) if path is not None else None
        if unshown:
            fail(*unshown)
        fail(404, f"no skill {bundle}:{name}")
    return _text(text)


async def own_skill_body(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    name = _skill_name(request)
    rel = request.query.get("file") or skills.SKILL_FILE
    skills.check_relative_file(rel)
    n = query_int(request, "n", minimum=1, maximum=10**9)
    proposal = request.query.get("proposal")
    own = own_skills.OwnSkills(request.app, slug)
    entry = own.sync(name)
    own.save()
    if entry is None:
        fail(404, f"{slug} has no skill named {name}")
    if proposal:
        pending = entry.get("pending") if isinstance(entry.get("pending"), dict) else None
        if pending is None or pending.get("id") != proposal:
            fail(404, "that proposal is no longer waiting")
        files = pending.get("files", {})
    elif n is not None:
        files = own.version_files(name, n)
        if files is None:
            fail(404, f"version {n} of {name} is not kept any more")
    else:
        files = own.current_files(name)
    text = files.get(rel)
    if not isinstance(text, str):
        unshown = own.why_not_shown(name, rel) if proposal is None and n is None else None
        if unshown:
            fail(*unshown)
        fail(404, f"{name} has no file {rel}")
    return _text(text)


async def own_skill_history(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    name = _skill_name(request)
    own = own_skills.OwnSkills(request.app, slug)
    if own.entry(name) is None and name not in own.names():
        fail(404, f"{slug} has no skill named {name}")
    history = own.history(name)
    own.save()
    return json_reply(history)


async def own_skill_action(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    name = _skill_name(request)
    action = request.match_info.get("action")
    if action == AGENT_WRITE:
        return await _agent_write(request, slug, name)
    if action not in ACTIONS:
        fail(404, f"unknown skill action '{action}'")
    value = await read_json(request, allow_empty=True, default={})
    if not isinstance(value, dict):
        fail(422, "request body must be a JSON object")
    body = Body(value)
    own = own_skills.OwnSkills(request.app, slug)
    if action == "unarchive":
        _unarchive(own, name)
    else:
        if name not in own.names() and not (action in ("approve", "decline")
                                             and name in own.names_with_proposals()):
            fail(404, f"{slug} has no skill named {name}")
        entry = own.sync(name)
        assert entry is not None
        if action == "lock":
            entry["locked"] = body.bool("locked")
            own.dirty = True
        elif action == "restore":
            own.restore(name, body.int("n", minimum=1))
        elif action == "archive":
            _archive(own, name, entry)
        elif action == "mark-mine":
            entry["provenance"] = "owner"
            entry.pop("changed_outside", None)
            entry.pop("changed_while_locked", None)
            own.dirty = True
        else:
            _decide(own, name, entry, body.str("proposal_id", max_len=64), action == "approve")
    own.save()
    return json_reply({"name": name, "action": action, "ok": True})


async def _agent_write(request: web.Request, slug: str, name: str) -> web.Response:
    body = await read_object(request)
    files = body.obj("files")
    if not files or len(files) > MAX_WRITE_FILES or not all(isinstance(v, str) for v in files.values()):
        fail(422, f"'files' must map up to {MAX_WRITE_FILES} file names to their text")
    reason = body.str("reason", required=False, default="", max_len=500) or ""
    result = own_skills.agent_writes_skill(request.app, slug, name, files, reason)
    if result["outcome"] == "refused":
        fail(409, result["detail"])
    return json_reply({"name": name, **result})


def _archive(own: own_skills.OwnSkills, name: str, entry: dict) -> None:
    own.archive.remove_tree(name)
    own.skills.move(name, own.archive, name)
    entry["archived"] = True
    entry.pop("pending", None)
    own.dirty = True


def _unarchive(own: own_skills.OwnSkills, name: str) -> None:
    if own.archive.kind(name) != "folder":
        fail(404, f"no archived skill named {name}")
    if own.skills.kind(name) is not None:
        fail(409, f"a skill named {name} exists again; rename or remove it first")
    own.archive.move(name, own.skills, name)
    entry = own.entry(name)
    if entry is not None:
        entry.pop("archived", None)
        own.dirty = True
    own.sync(name)


def _decide(own: own_skills.OwnSkills, name: str, entry: dict, proposal_id: str, approve: bool) -> None:
    pending = entry.get("pending") if isinstance(entry.get("pending"), dict) else None
    if pending is None or pending.get("id") != proposal_id:
        fail(404, "that proposal is no longer waiting")
    if approve:
        if entry.get("locked"):
            fail(409, f"{name} is locked; unlock it to apply the change")
        public = own.public_pending(name, pending)
        if public and public["stale"]:
            fail(409, "This skill changed after the proposal was made, so it can't be applied.")
        files = {k: v for k, v in pending.get("files", {}).items() if isinstance(v, str)}
        for rel in files:
            skills.check_relative_file(rel)
        own.apply(name, files, "review", pending.get("reason") or "Approved change")
    entry.pop("pending", None)
    own.dirty = True


class SkillIndex:
    """The skills an agent's prompt lists: bundle skills with their instructions (the agent cannot read
    the bundles' folder), its own skills by where they live in its workspace. An own skill changed
    outside Tamsel waits for the owner's OK before it is offered again."""

    def __init__(self, app: web.Application):
        self.app = app

    def active_skills(self, slug: str, config: dict) -> list[SkillNote]:
        notes = []
        for bundle in skills.list_bundles(self.app):
            for skill in bundle["skills"]:
                qualified = f"{bundle['name']}:{skill['name']}"
                if not skills.is_active(config, qualified, skill["autoload"]):
                    continue
                text = skills.read_skill_text(Path(skill["source_path"])) or ""
                notes.append(SkillNote(qualified, skill["description"], skills.parse_front_matter(text)[1]))
        own = own_skills.OwnSkills(self.app, slug)
        for name in own.names():
            entry = own.ledger.get(name) if isinstance(own.ledger.get(name), dict) else {}
            if entry.get("changed_outside") or entry.get("changed_while_locked") or entry.get("archived") \
                    or not skills.is_active(config, f"{skills.CUSTOM_BUNDLE}:{name}", True):
                continue
            meta = skills.skill_meta(own.folder(name))
            notes.append(SkillNote(name, skills.meta_str(meta, "description") or "",
                                   where=f"skills/{name}/{skills.SKILL_FILE} in your workspace"))
        return notes


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    get_runtime(app).offer_skill_index(SkillIndex(app))
    r = app.router
    r.add_get("/skills", list_skills)
    r.add_get("/skills/{name}/body", skill_body)
    r.add_put("/agents/{id}/skills", toggle_skill)
    r.add_get("/agents/{id}/skills/own/{name}/body", own_skill_body)
    r.add_get("/agents/{id}/skills/own/{name}/history", own_skill_history)
    r.add_post("/agents/{id}/skills/own/{name}/{action}", own_skill_action)
