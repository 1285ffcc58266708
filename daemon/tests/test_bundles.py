"""The skills that ship with the app are well formed and listed by the daemon."""

from pathlib import Path

import yaml

from helpers import make_agent

BUNDLES = Path(__file__).resolve().parent.parent.parent / "bundles"


def shipped():
    return sorted(p for p in BUNDLES.glob("*/*/SKILL.md"))


def test_each_shipped_skill_has_front_matter():
    assert len(shipped()) >= 2
    for path in shipped():
        text = path.read_text(encoding="utf-8")
        assert text.startswith("---\n"), path
        meta = yaml.safe_load(text.split("---\n")[1])
        assert meta["name"] == path.parent.name and meta["description"].strip(), path
        assert isinstance(meta.get("autoload", False), bool), path


async def test_the_daemon_lists_them(daemon):
    await make_agent(daemon)
    _, listing = await daemon.get("/skills?agent=ana", expect=200)
    listed = {(b["name"], s["name"]) for b in listing["bundles"] for s in b["skills"]}
    assert listed >= {(p.parent.parent.name, p.parent.name) for p in shipped()}
