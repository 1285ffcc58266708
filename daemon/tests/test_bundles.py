"""The skills that ship with the app are well formed and listed by the daemon."""

import os
import re
import socket
import subprocess
import sys
from pathlib import Path

import pytest
import yaml

from helpers import make_agent
from quord.catalog_skills import unreadable_bundles

BUNDLES = Path(__file__).resolve().parent.parent.parent / "bundles"
DAEMON_DIR = Path(__file__).resolve().parent.parent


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


def _bundle_roots(tmp_path):
    folder = tmp_path / "folder"
    (folder / "essentials").mkdir(parents=True)
    (tmp_path / "file").write_text("not a folder")
    (tmp_path / "dangling").symlink_to(tmp_path / "gone")
    return tmp_path


@pytest.mark.parametrize("name, cause", [
    (None, None),
    ("missing", None),  # no bundles ship: nothing to refuse
    ("folder", None),
    ("file", "Not a directory"),
    ("dangling", "No such file or directory"),
])
def test_a_bundles_root_that_cannot_be_listed_is_named_with_its_cause(tmp_path, name, cause):
    root = None if name is None else _bundle_roots(tmp_path) / name
    problem = unreadable_bundles(root)
    if cause is None:
        assert problem is None
    else:
        assert problem == f"Tamsel's skill bundles cannot be read: {root} ({cause}). Reinstall Tamsel."


def test_the_daemon_refuses_to_start_with_a_bundles_root_it_cannot_read(tmp_path):
    bundles = tmp_path / "bundles"
    bundles.write_text("not a folder")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = {k: v for k, v in os.environ.items() if k not in ("QUOR_DATA_DIR", "PYTHONPATH")}
    env.update({"TAMSEL_DATA_DIR": str(tmp_path / "data"), "PYTHONPATH": str(DAEMON_DIR),
                "QUOR_BUNDLES_ROOT": str(bundles)})
    proc = subprocess.run([sys.executable, "-m", "quord", "--port", str(port)], env=env, cwd=str(DAEMON_DIR),
                          capture_output=True, text=True, timeout=20)
    # The shell shows the daemon's last line on its recovery screen: the cause, not a blank app.
    assert proc.returncode == 1, proc.stderr
    assert re.fullmatch(r"\d\d:\d\d:\d\d\.\d{3} ERROR quord: Tamsel's skill bundles cannot be read: "
                        + re.escape(f"{bundles} (Not a directory). Reinstall Tamsel."),
                        proc.stderr.strip().splitlines()[-1]), proc.stderr
    assert "listening" not in proc.stderr and not (tmp_path / "data").exists()
    assert bundles.read_text() == "not a folder"


async def test_a_bundle_that_cannot_be_listed_is_logged_and_the_others_are_kept(daemon, tmp_path, monkeypatch,
                                                                                caplog):
    # Tests run as root, whom no permission stops: the refusal comes from the listing itself.
    for bundle in ("locked", "open"):
        (tmp_path / "bundles" / bundle / "memo").mkdir(parents=True)
        (tmp_path / "bundles" / bundle / "memo" / "SKILL.md").write_text("---\nname: memo\ndescription: d\n---\n")
    daemon.settings.bundles_root = tmp_path / "bundles"
    locked = tmp_path / "bundles" / "locked"
    scandir = os.scandir

    def refusing(path):
        if Path(path) == locked:
            raise PermissionError(13, "Permission denied", str(path))
        return scandir(path)

    monkeypatch.setattr(os, "scandir", refusing)
    await make_agent(daemon)
    _, listing = await daemon.get("/skills?agent=ana", expect=200)
    assert [b["name"] for b in listing["bundles"]] == ["open"]
    assert f"skipped the skill bundles in {locked}: Permission denied" in caplog.text
