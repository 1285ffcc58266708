"""The data directory: where it is, the token file, atomic writes, names that cannot escape."""

import json
import os
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

from quord.settings import resolve_data_dir
from quord.inbox import safe_file_name
from quord.atomic_files import atomic_write_bytes
from quord.storage import Storage, StorageError

DAEMON_DIR = Path(__file__).resolve().parent.parent


@pytest.mark.parametrize("env,expected", [
    ({"TAMSEL_DATA_DIR": "", "QUOR_DATA_DIR": "/srv/q"}, "/srv/q"),
    ({"TAMSEL_DATA_DIR": "/t", "QUOR_DATA_DIR": "/q"}, "/t"),
    ({"TAMSEL_DATA_DIR": "~", "HOME": "/home/a"}, "/home/a"),
    ({"TAMSEL_DATA_DIR": "~/", "HOME": "/home/a"}, "/home/a"),
    ({"TAMSEL_DATA_DIR": "~/x/y", "HOME": "/home/a"}, "/home/a/x/y"),
    ({"TAMSEL_DATA_DIR": "~a/x", "HOME": "/home/a"}, "~a/x"),
    ({"TAMSEL_DATA_DIR": "/x/~/y", "HOME": "/home/a"}, "/x/~/y"),
    ({"TAMSEL_DATA_DIR": "~/x"}, "~/x"),
    ({"QUOR_DATA_DIR": "~/q", "HOME": "/home/a"}, "/home/a/q"),
    ({"XDG_DATA_HOME": "rel", "HOME": "/home/a"}, "rel/Tamsel"),
    ({"XDG_DATA_HOME": "", "HOME": "/home/a"}, "/home/a/.local/share/Tamsel"),
    ({"HOME": "/home/a"}, "/home/a/.local/share/Tamsel"),
    ({}, None),
])
def test_data_dir_resolution(env, expected):
    result = resolve_data_dir(env)
    assert (str(result) if result is not None else None) == expected


def test_non_utf8_explicit_value_is_used_unchanged():
    raw = os.fsdecode(b"~/caf\xe9")
    assert str(resolve_data_dir({"TAMSEL_DATA_DIR": raw, "HOME": "/home/a"})) == raw


def test_token_file_is_private(tmp_path):
    storage = Storage(tmp_path / "data")
    storage.prepare()
    token = storage.write_token()
    path = tmp_path / "data" / "auth" / "quord_token.json"
    assert json.loads(path.read_text()) == {"token": token} and len(token) >= 32
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert stat.S_IMODE(path.parent.stat().st_mode) == 0o700
    assert storage.write_token() != token, "every start writes a fresh token"


def test_secrets_are_private(tmp_path):
    storage = Storage(tmp_path)
    storage.prepare()
    storage.set_secret("OPENROUTER_API_KEY", "sk-1")
    assert stat.S_IMODE((tmp_path / "auth" / "secrets.json").stat().st_mode) == 0o600
    assert storage.get_secret("OPENROUTER_API_KEY") == "sk-1"


@pytest.mark.parametrize("names", [("..",), ("a/../../b",), ("",), (".",), ("a\\b",), ("x\x00",)])
def test_child_names_cannot_climb_out(tmp_path, names):
    storage = Storage(tmp_path)
    with pytest.raises(StorageError):
        storage.child(storage.root, *names)


def test_symlinks_cannot_lead_out(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    storage = Storage(tmp_path / "data")
    storage.prepare()
    (storage.agents_dir / "ana").symlink_to(outside)
    with pytest.raises(StorageError):
        storage.agent_dir("ana")


@pytest.mark.parametrize("given,stored", [
    ("../../etc/passwd", "passwd"),
    ("..\\..\\boot.ini", "boot.ini"),
    (".hidden", "hidden"),
    ("a b.txt", "a b.txt"),
    ("ümlaut/März.png", "März.png"),
    ("tab\tand\nnewline.txt", "tab_and_newline.txt"),
    ("", "file"),
    ("x" * 300 + ".pdf", "x" * 116 + ".pdf"),
])
def test_upload_names_are_made_safe(given, stored):
    assert safe_file_name(given) == stored


WRITER = """
import sys, os
sys.path.insert(0, {daemon!r})
from quord.atomic_files import atomic_write_bytes
path = sys.argv[1]
n = 0
print("ready", flush=True)
while True:
    n += 1
    body = (str(n) + "\\n").encode() * 200_000
    atomic_write_bytes(path, body)
"""


def test_a_kill_mid_write_never_leaves_half_a_file(tmp_path):
    target = tmp_path / "doc.txt"
    atomic_write_bytes(target, b"0\n" * 200_000)
    script = tmp_path / "writer.py"
    script.write_text(WRITER.format(daemon=str(DAEMON_DIR)))
    for delay in (0.05, 0.13, 0.21, 0.34, 0.5):
        proc = subprocess.Popen([sys.executable, str(script), str(target)], stdout=subprocess.PIPE)
        assert proc.stdout.readline().strip() == b"ready"
        time.sleep(delay)
        proc.send_signal(signal.SIGKILL)
        proc.wait(5)
        lines = target.read_bytes().split(b"\n")[:-1]
        assert len(lines) == 200_000 and len(set(lines)) == 1, f"torn file after {delay}s"
    # A new start sweeps the temp files a kill left behind.
    storage = Storage(tmp_path / "data")
    storage.prepare()
    leftover = storage.docs_dir / ".rooms.json.tmp-abc123"
    leftover.write_bytes(b"half")
    kept = storage.docs_dir / "rooms.json"
    kept.write_text("{}")
    storage.prepare()
    assert not leftover.exists() and kept.exists()
