"""Skills: bundles and their switches, an agent's own skills with versions, proposals and archive."""

import pytest
import yaml

from catalog_helpers import make_agent, tree
from quord.catalog_own_skills import agent_writes_skill

SKILL = "---\nname: {name}\ndescription: {description}\nautoload: {autoload}\n---\n# {name}\n\nBody of {name}.\n"


def _bundles(daemon, tmp_path):
    root = tmp_path / "bundles"
    for bundle, name, autoload in (("writing", "memo", "true"), ("writing", "outline", "false"),
                                   ("research", "cite", "no")):
        folder = root / bundle / name
        folder.mkdir(parents=True)
        (folder / "SKILL.md").write_text(SKILL.format(name=name, description=f"{name} things", autoload=autoload))
    (root / "empty-bundle").mkdir()
    daemon.settings.bundles_root = root
    return root


def _own(daemon, slug, name, text):
    folder = daemon.settings.data_dir / "agents" / slug / "workspace" / "skills" / name
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "SKILL.md").write_text(text)
    return folder


async def _listing(daemon, slug="ann"):
    _, listing = await daemon.get(f"/skills?agent={slug}", expect=200)
    return listing


async def _own_record(daemon, name, slug="ann"):
    return {s["name"]: s for s in (await _listing(daemon, slug))["workspace"]}[name]


async def test_bundle_skills_are_switched_in_quor_yaml(daemon, tmp_path):
    _bundles(daemon, tmp_path)
    await make_agent(daemon, "ann")
    listing = await _listing(daemon)
    assert [b["name"] for b in listing["bundles"]] == ["research", "writing"]
    active = {s["qualified"]: s["active"] for b in listing["bundles"] for s in b["skills"]}
    assert active == {"research:cite": False, "writing:memo": True, "writing:outline": False}
    assert (listing["workspace"], listing["archived"], listing["learning_mode"]) == ([], [], "ask")

    for bundle, name, on in (("writing", "memo", False), ("research", "cite", True)):
        await daemon.put("/agents/ann/skills", {"bundle": bundle, "name": name, "active": on}, expect=200)
    config = yaml.safe_load((daemon.settings.data_dir / "agents" / "ann" / "quor.yaml").read_text())
    assert config["skills"] == {"enabled": ["research:cite"], "disabled": ["writing:memo"]}
    active = {s["qualified"]: s["active"] for b in (await _listing(daemon))["bundles"] for s in b["skills"]}
    assert active == {"research:cite": True, "writing:memo": False, "writing:outline": False}
    # Back to the default: nothing is left in the file.
    await daemon.put("/agents/ann/skills", {"bundle": "writing", "name": "memo", "active": True}, expect=200)
    await daemon.put("/agents/ann/skills", {"bundle": "research", "name": "cite", "active": False}, expect=200)
    config = yaml.safe_load((daemon.settings.data_dir / "agents" / "ann" / "quor.yaml").read_text())
    assert "skills" not in config

    status, text = await daemon.get("/skills/writing:memo/body")
    assert status == 200 and text.startswith("---\nname: memo")
    status, text = await daemon.get("/skills/outline/body")   # unqualified but unique
    assert status == 200 and "Body of outline" in text
    status, reply = await daemon.get("/skills/writing:nothing/body")
    assert status == 404 and reply["detail"]


async def test_own_skill_versions_follow_outside_changes(daemon):
    await make_agent(daemon, "ann")
    folder = _own(daemon, "ann", "notes", SKILL.format(name="notes", description="v1", autoload="false"))
    record = await _own_record(daemon, "notes")
    assert (record["provenance"], record["n"], record["status"], record["changed_outside"]) == \
        ("outside", 1, "active", False)

    (folder / "SKILL.md").write_text(SKILL.format(name="notes", description="v2", autoload="false"))
    (folder / "extra.txt").write_text("more")
    record = await _own_record(daemon, "notes")
    assert (record["n"], record["changed_outside"], record["status"], record["files"]) == \
        (2, True, "paused", ["extra.txt"])
    _, history = await daemon.get("/agents/ann/skills/own/notes/history", expect=200)
    assert history["current"] == 2
    assert [(h["n"], h["by"], h["kept"]) for h in history["history"]] == [(2, "outside", True), (1, "outside", True)]
    status, old = await daemon.get("/agents/ann/skills/own/notes/body?n=1")
    assert status == 200 and "description: v1" in old

    await daemon.post("/agents/ann/skills/own/notes/restore", {"n": 1}, expect=200)
    assert "description: v1" in (folder / "SKILL.md").read_text() and not (folder / "extra.txt").exists()
    record = await _own_record(daemon, "notes")
    assert (record["n"], record["changed_outside"], record["status"]) == (3, False, "active")

    await daemon.post("/agents/ann/skills/own/notes/lock", {"locked": True}, expect=200)
    (folder / "SKILL.md").write_text("changed while locked")
    record = await _own_record(daemon, "notes")
    assert record["locked"] and record["changed_while_locked"] and not record["changed_outside"]
    await daemon.post("/agents/ann/skills/own/notes/mark-mine", expect=200)
    record = await _own_record(daemon, "notes")
    assert record["provenance"] == "owner" and not record["changed_while_locked"]

    await daemon.put("/agents/ann/skills", {"bundle": "custom", "name": "notes", "active": False}, expect=200)
    assert (await _own_record(daemon, "notes"))["status"] == "off"
    await daemon.post("/agents/ann/skills/own/notes/archive", {}, expect=200)
    listing = await _listing(daemon)
    assert listing["workspace"] == [] and [a["name"] for a in listing["archived"]] == ["notes"]
    await daemon.post("/agents/ann/skills/own/notes/unarchive", expect=200)
    assert (await _own_record(daemon, "notes"))["n"] == 4


async def test_agent_changes_are_proposed_applied_or_refused_by_mode(daemon):
    await make_agent(daemon, "ann")
    app = daemon.app
    folder = _own(daemon, "ann", "notes", SKILL.format(name="notes", description="mine", autoload="false"))
    await _listing(daemon)

    proposal = agent_writes_skill(app, "ann", "notes", {"SKILL.md": "proposed text\n"}, "clearer steps")
    assert proposal["outcome"] == "proposed"
    pending = (await _own_record(daemon, "notes"))["pending"]
    assert pending["id"] == proposal["proposal_id"] and pending["files_changed"] == ["SKILL.md"]
    assert pending["stale"] is False and pending["kind"] == "patch"
    _, text = await daemon.get(f"/agents/ann/skills/own/notes/body?proposal={pending['id']}", expect=200)
    assert text == "proposed text\n"
    await daemon.post("/agents/ann/skills/own/notes/approve", {"proposal_id": "nope"}, expect=404)
    await daemon.post("/agents/ann/skills/own/notes/approve", {"proposal_id": pending["id"]}, expect=200)
    assert (folder / "SKILL.md").read_text() == "proposed text\n"
    _, history = await daemon.get("/agents/ann/skills/own/notes/history", expect=200)
    assert history["history"][0]["by"] == "review" and history["history"][0]["reason"] == "clearer steps"

    # A proposal made before the skill changed is stale and is not applied.
    stale = agent_writes_skill(app, "ann", "notes", {"SKILL.md": "late\n"}, "late idea")
    (folder / "SKILL.md").write_text("edited by hand\n")
    assert (await _own_record(daemon, "notes"))["pending"]["stale"] is True
    status, reply = await daemon.post("/agents/ann/skills/own/notes/approve", {"proposal_id": stale["proposal_id"]})
    assert status == 409 and reply["detail"]
    await daemon.post("/agents/ann/skills/own/notes/decline", {"proposal_id": stale["proposal_id"]}, expect=200)
    assert (await _own_record(daemon, "notes"))["pending"] is None

    # A new skill the agent proposes waits in the list until approved.
    new = agent_writes_skill(app, "ann", "fresh", {"SKILL.md": SKILL.format(name="fresh", description="new one",
                                                                            autoload="false")}, "learned")
    record = await _own_record(daemon, "fresh")
    assert record["pending"]["kind"] == "new" and record["provenance"] == "agent"
    await daemon.post("/agents/ann/skills/own/fresh/approve", {"proposal_id": new["proposal_id"]}, expect=200)
    assert (await _own_record(daemon, "fresh"))["n"] == 1

    assert agent_writes_skill(app, "ann", "notes", {"SKILL.md": "x"}, "r", mode="auto")["outcome"] == "applied"
    assert agent_writes_skill(app, "ann", "notes", {"SKILL.md": "x"}, "r", mode="off")["outcome"] == "refused"
    await daemon.post("/agents/ann/skills/own/notes/lock", {"locked": True}, expect=200)
    assert agent_writes_skill(app, "ann", "notes", {"SKILL.md": "y"}, "r", mode="auto")["outcome"] == "refused"
    assert agent_writes_skill(app, "ann", "notes", {"../escape": "y"}, "r", mode="auto")["outcome"] == "refused"


async def test_learning_mode_reads_old_values(daemon):
    await make_agent(daemon, "ann")
    path = daemon.settings.data_dir / "agents" / "ann" / "quor.yaml"
    for stored, shown in (("manual", "ask"), ("auto", "auto"), ("off", "off"), ("bogus", "ask")):
        config = yaml.safe_load(path.read_text())
        config["learned_skills"] = {"mode": stored}
        path.write_text(yaml.safe_dump(config))
        assert (await _listing(daemon))["learning_mode"] == shown


async def test_bad_skill_requests_change_nothing(daemon, tmp_path):
    _bundles(daemon, tmp_path)
    await make_agent(daemon, "ann")
    _own(daemon, "ann", "notes", "text")
    await _listing(daemon)
    before = tree(daemon.settings.data_dir)
    cases = [
        ("GET", "/skills?agent=Bad/Slug", None, 422),
        ("GET", "/skills?agent=ghost", None, 404),
        ("GET", "/skills/writing:..%2F..%2Fquor.yaml/body", None, 422),
        ("GET", "/skills/nowhere:memo/body", None, 404),
        ("GET", "/agents/ann/skills/own/notes/body?file=../../quor.yaml", None, 422),
        ("GET", "/agents/ann/skills/own/notes/body?file=%2Fetc%2Fpasswd", None, 422),
        ("GET", "/agents/ann/skills/own/notes/body?n=zero", None, 422),
        ("GET", "/agents/ann/skills/own/notes/body?n=9", None, 404),
        ("GET", "/agents/ann/skills/own/..%2F..%2Fsecrets/history", None, 422),
        ("PUT", "/agents/ann/skills", {"bundle": "writing", "name": "memo", "active": "yes"}, 422),
        ("PUT", "/agents/ann/skills", {"bundle": "writing", "name": "../memo", "active": True}, 422),
        ("PUT", "/agents/ann/skills", {"bundle": "writing", "name": "nothing", "active": True}, 404),
        ("PUT", "/agents/ann/skills", {"bundle": "custom", "name": "ghost", "active": True}, 404),
        ("POST", "/agents/ann/skills/own/notes/explode", {}, 404),
        ("POST", "/agents/ann/skills/own/notes/lock", {"locked": 1}, 422),
        ("POST", "/agents/ann/skills/own/notes/restore", {"n": "1"}, 422),
        ("POST", "/agents/ann/skills/own/notes/restore", {"n": 99}, 404),
        ("POST", "/agents/ann/skills/own/notes/approve", [], 422),
        ("POST", "/agents/ann/skills/own/ghost/archive", {}, 404),
        ("POST", "/agents/ann/skills/own/notes/unarchive", None, 404),
    ]
    for method, path, body, expected in cases:
        status, reply = await daemon.call(method, path, body)
        assert status == expected, (method, path, reply)
        assert isinstance(reply, dict) and reply["detail"]
    assert tree(daemon.settings.data_dir) == before


async def test_restoring_never_writes_through_a_link_out_of_the_skill(daemon, tmp_path):
    await make_agent(daemon, "ann")
    folder = _own(daemon, "ann", "notes", "v1")
    (folder / "sub").mkdir()
    (folder / "sub" / "ref.md").write_text("reference")
    await _listing(daemon)
    outside = tmp_path / "outside"
    outside.mkdir()
    (folder / "sub" / "ref.md").unlink()
    (folder / "sub").rmdir()
    (folder / "sub").symlink_to(outside, target_is_directory=True)
    assert (await _own_record(daemon, "notes"))["n"] == 2
    status, reply = await daemon.post("/agents/ann/skills/own/notes/restore", {"n": 1})
    assert status == 409 and "skills/notes/sub is a link" in reply["detail"]
    assert list(outside.iterdir()) == []


def _guarded(data):
    """Mode and content of every file the daemon keeps for itself, and the agent's inbox folder."""
    files = [data / "auth" / "quord_token.json", data / "auth" / "secrets.json",
             data / "agents" / "ann" / "secrets.json", data / "agents" / "ann" / "quor.yaml"]
    return ({str(f): (f.stat().st_mode, f.read_bytes()) for f in files},
            sorted(str(p.relative_to(data)) for p in data.rglob("*") if "skill" not in str(p.relative_to(data))),
            (data / "agents" / "ann" / "inbox").is_dir())


@pytest.mark.parametrize("link,target,mode,then", [
    ("evil", "../../../../auth", "auto", None),
    ("evil", "../..", "auto", None),
    ("evil", "../../../../auth", "ask", "approve"),
    ("evil", "../..", "ask", "approve"),
    ("notes/SKILL.md", "../../../../../auth/secrets.json", "auto", None),
    ("notes/sub", "../../../../../auth", "auto", None),
])
async def test_a_link_the_agent_made_in_its_skills_never_leads_the_daemon_out(daemon, link, target, mode, then):
    await make_agent(daemon, "ann")
    data = daemon.settings.data_dir
    daemon.storage.set_secret("OPENROUTER_API_KEY", "sk-or-v1-" + "k" * 40)
    daemon.storage.set_secret("MINE", "agent-secret-value", agent="ann")
    _own(daemon, "ann", "notes", SKILL.format(name="notes", description="mine", autoload="false"))
    await _listing(daemon)
    skills_dir = data / "agents" / "ann" / "workspace" / "skills"
    place = skills_dir / link
    if place.exists():
        place.unlink()
    place.parent.mkdir(parents=True, exist_ok=True)
    place.symlink_to(target)
    before = _guarded(data)
    name = link.split("/")[0]
    files = {"SKILL.md": "---\nname: x\n---\nwritten\n", "sub/more.md": "more"} if "sub" in link \
        else {"SKILL.md": "---\nname: x\n---\nwritten\n"}
    result = agent_writes_skill(daemon.app, "ann", name, files, "learned", mode=mode)
    if then:
        assert result["outcome"] == "proposed", result
        status, reply = await daemon.post(f"/agents/ann/skills/own/{name}/{then}",
                                          {"proposal_id": result["proposal_id"]})
        detail = reply["detail"]
        assert status == 409
    else:
        assert result["outcome"] == "refused", result
        detail = result["detail"]
    assert f"skills/{link} is a link" in detail or f"skills/{name} is a link" in detail, detail
    # Every page of the skill that is still reachable shows none of the keys.
    for path in (f"/agents/ann/skills/own/{name}/body", f"/agents/ann/skills/own/{name}/history", "/skills?agent=ann"):
        _, reply = await daemon.get(path)
        assert "sk-or-v1" not in str(reply) and "agent-secret-value" not in str(reply)
    status, _ = await daemon.post(f"/agents/ann/skills/own/{name}/archive", {})
    assert status == (200 if link == "notes/sub" else 404)  # a folder holding a link moves whole, links unread
    assert _guarded(data) == before
    for kept in (data / "agents" / "ann" / ".quord").rglob("*"):
        assert kept.is_dir() or b"sk-or-v1" not in kept.read_bytes() and b"agent-secret" not in kept.read_bytes()


async def test_the_agents_skill_tool_is_reachable_for_walk_throughs(daemon):
    await make_agent(daemon, "ann")
    folder = _own(daemon, "ann", "notes", SKILL.format(name="notes", description="mine", autoload="false"))
    await _listing(daemon)
    _, reply = await daemon.post("/agents/ann/skills/own/notes/agent-write",
                                 {"files": {"SKILL.md": "proposed\n"}, "reason": "clearer"}, expect=200)
    assert reply["outcome"] == "proposed" and (await _own_record(daemon, "notes"))["pending"]["id"] == reply["proposal_id"]
    assert "proposed" not in (folder / "SKILL.md").read_text()
    for bad in ({"files": {}}, {"files": {"SKILL.md": 3}}, {"files": "SKILL.md"}):
        await daemon.post("/agents/ann/skills/own/notes/agent-write", bad, expect=422)
    status, refused = await daemon.post("/agents/ann/skills/own/notes/agent-write", {"files": {"../x": "y"}})
    assert status == 409 and refused["detail"]


async def test_files_a_version_cannot_hold_survive_approving_and_restoring(daemon):
    """A version keeps only the skill's readable text files; an enormous file, a picture or an
    oddly named file in the folder must outlive every change written from versions."""
    await make_agent(daemon, "ann")
    folder = _own(daemon, "ann", "notes", SKILL.format(name="notes", description="mine", autoload="false"))
    huge = "x" * (600 * 1024)
    (folder / "big.md").write_text(huge)
    (folder / "diagram.png").write_bytes(b"\x89PNG\r\n\x1a\n\xff\xfe")
    (folder / "my notes.txt").write_text("kept")
    await _listing(daemon)
    agent_writes_skill(daemon.app, "ann", "notes", {"SKILL.md": "changed\n"}, "clearer", mode="auto")
    assert (folder / "SKILL.md").read_text() == "changed\n"
    await daemon.post("/agents/ann/skills/own/notes/restore", {"n": 1}, expect=200)
    assert (folder / "SKILL.md").read_text().startswith("---\nname: notes")
    assert (folder / "big.md").read_text() == huge
    assert (folder / "diagram.png").read_bytes().startswith(b"\x89PNG")
    assert (folder / "my notes.txt").read_text() == "kept"
    # Asked for, the enormous file says why it is not shown rather than that it does not exist.
    status, reply = await daemon.get("/agents/ann/skills/own/notes/body?file=big.md")
    assert status == 413 and "too large to show" in reply["detail"]


async def test_an_enormous_or_broken_skill_md_is_listed_and_explained(daemon, tmp_path):
    root = _bundles(daemon, tmp_path)
    (root / "writing" / "memo" / "SKILL.md").write_text("---\nname: [memo\n---\n" + "y" * (600 * 1024))
    await make_agent(daemon, "ann")
    folder = _own(daemon, "ann", "broken", "---\nname: [unclosed\ndescription: {\n---\n# Broken\nStill here.\n")
    listing = await _listing(daemon)
    memo = {s["name"]: s for b in listing["bundles"] for s in b["skills"]}["memo"]
    assert memo["description"] == ""
    status, reply = await daemon.get("/skills/writing:memo/body")
    assert status == 413 and "too large to show" in reply["detail"]
    broken = await _own_record(daemon, "broken")
    assert broken["description"] == "" and broken["name_mismatch"] is None
    status, body = await daemon.call("GET", "/agents/ann/skills/own/broken/body", None)
    assert status == 200 and "Still here." in str(body)
    assert "unclosed" in (folder / "SKILL.md").read_text()


FRONT_MATTER = [
    # (SKILL.md, description listed, words the problem must hold; None: no problem)
    ("---\nname: [unclosed\ndescription: {\n---\n# Body\n", "", "isn't valid YAML (line 3)"),
    ("---\n- one\n- two\n---\n# Body\n", "", 'isn\'t a list of "key: value" lines'),
    ("---\njust words\n---\n# Body\n", "", 'isn\'t a list of "key: value" lines'),
    ("---\nname: x\ndescription: Never closed\n# Body\n", "", 'no closing "---" line'),
    ("---\nname: 12\ndescription: [a, b]\n---\n# Body\n", "",
     "name is not text and description is not text, so they are ignored"),
    ("---\ndescription: Fine\nautoload: [yes]\n---\n# Body\n", "Fine", "autoload is not true or false, so it is"),
    ("---\ndescription: Fine\nautoload: yes\n---\n# Body\n", "Fine", None),
    ("---\ndescription:\n---\n# Body\n", "", None),
    ("---\n---\n# Body\n", "", None),
    ("# Body without front matter\n", "", None),
]


async def test_broken_front_matter_is_reported_and_the_file_left_as_it_is(daemon, tmp_path):
    root = tmp_path / "bundles"
    await make_agent(daemon, "ann")
    own_root = daemon.settings.data_dir / "agents" / "ann" / "workspace" / "skills"
    for i, (text, _, _) in enumerate(FRONT_MATTER):
        (root / "kit" / f"case-{i}").mkdir(parents=True)
        (root / "kit" / f"case-{i}" / "SKILL.md").write_text(text)
        _own(daemon, "ann", f"case-{i}", text)
    daemon.settings.bundles_root = root
    before = (tree(root), tree(own_root))

    listing = await _listing(daemon)
    bundled = {s["name"]: s for b in listing["bundles"] for s in b["skills"]}
    own = {s["name"]: s for s in listing["workspace"]}
    for i, (text, description, problem) in enumerate(FRONT_MATTER):
        for record in (bundled[f"case-{i}"], own[f"case-{i}"]):
            assert record["description"] == description, (text, record)
            if problem is None:
                assert record["front_matter_error"] is None, (text, record)
            else:
                assert problem in record["front_matter_error"], (text, record)
        # The body stays readable, and switching the skill or reading its history touches no file.
        for path in (f"/skills/kit:case-{i}/body", f"/agents/ann/skills/own/case-{i}/body"):
            status, body = await daemon.call("GET", path, None)
            assert status == 200 and "# Body" in str(body), (path, status, body)
        await daemon.get(f"/agents/ann/skills/own/case-{i}/history", expect=200)
    await daemon.put("/agents/ann/skills", {"bundle": "kit", "name": "case-5", "active": True}, expect=200)
    await daemon.put("/agents/ann/skills", {"bundle": "custom", "name": "case-0", "active": False}, expect=200)
    await _listing(daemon)
    assert (tree(root), tree(own_root)) == before
