"""The agent's tools: the workspace keeps every path a model names inside it, the file tools do
what they say within their caps, commands stay shut in, and the posture decides who is asked."""

import asyncio
import os
import stat
from pathlib import Path

import pytest

from helpers import processes_with
from quord.agentconfig import tool_verdict
from quord.engines.tool_calls import MAX_RESULT_CHARS
from quord.tools import ToolBox, ToolError, cgroups, commands, fileops, sandbox
from quord.tools.workspace import HAVE_OPENAT2, Workspace

OPEN_MODES = [pytest.param(True, id="openat2")] if HAVE_OPENAT2 else []
OPEN_MODES.append(pytest.param(False, id="component-walk"))


@pytest.fixture
def tree(tmp_path):
    """A data folder with a token and secrets, an agent's workspace inside it, and things to escape to."""
    data = tmp_path / "data"
    (data / "auth").mkdir(parents=True)
    (data / "auth" / "quord_token.json").write_text('{"token": "t0p"}')
    (data / "auth" / "secrets.json").write_text('{"K": {"value": "v"}}')
    agent = data / "agents" / "ana"
    ws = agent / "workspace"
    (ws / "notes").mkdir(parents=True)
    (agent / "secrets.json").write_text('{"A": {"value": "agent-secret"}}')
    (ws / "notes" / "today.md").write_text("tea\ncake\n")
    (ws / "secrets.json").write_text("planted")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "private.txt").write_text("private")
    os.symlink(outside / "private.txt", ws / "link-to-file")
    os.symlink(outside, ws / "link-to-dir")
    os.symlink(data / "auth", ws / "link-to-auth")
    os.symlink(ws / "notes", ws / "inner-link")
    os.symlink("loop-b", ws / "loop-a")
    os.symlink("loop-a", ws / "loop-b")
    return {"data": data, "ws": ws, "outside": outside}


def workspace(tree, kernel=HAVE_OPENAT2, root=None):
    return Workspace(root or tree["ws"], forbidden_dirs=[tree["data"] / "auth"], kernel_beneath=kernel)


@pytest.mark.parametrize("kernel", OPEN_MODES)
@pytest.mark.parametrize("path,refusal", [
    ("../secrets.json", "outside the workspace"),
    ("notes/../../secrets.json", "outside the workspace"),
    ("../../../auth/quord_token.json", "outside the workspace"),
    ("/etc/passwd", "outside the workspace"),
    ("~/.ssh/id_rsa", "outside the workspace"),
    ("link-to-file", "outside the workspace"),
    ("link-to-dir/private.txt", "outside the workspace"),
    ("link-to-auth/secrets.json", "outside the workspace"),
    ("link-to-dir/../../data/auth/secrets.json", "outside the workspace"),
    ("secrets.json", "off limits"),
    ("notes/../secrets.json", "off limits"),
    ("loop-a", "outside the workspace"),
    ("bad\x00name", "not a usable path"),
    ("", "a path is required"),
])
def test_hostile_paths_are_refused(tree, kernel, path, refusal):
    with pytest.raises(ToolError, match=refusal):
        fileops.read_file(workspace(tree, kernel), {"file_path": path})


@pytest.mark.parametrize("kernel", OPEN_MODES)
@pytest.mark.parametrize("path", ["notes/today.md", "./notes/../notes/today.md", "inner-link/today.md"])
def test_paths_that_stay_inside_are_read(tree, kernel, path):
    assert "tea" in fileops.read_file(workspace(tree, kernel), {"file_path": path})
    # An absolute path into the workspace is the same file.
    absolute = os.path.join(str(tree["ws"]), path)
    assert "cake" in fileops.read_file(workspace(tree, kernel), {"file_path": absolute})


@pytest.mark.parametrize("kernel", OPEN_MODES)
def test_a_link_swapped_in_after_the_check_is_still_refused(tree, kernel):
    ws = workspace(tree, kernel)
    (tree["ws"] / "swap").mkdir()
    (tree["ws"] / "swap" / "private.txt").write_text("inside")
    checked = ws.target("swap/private.txt")
    # Between the check and the open the folder becomes a link to the outside.
    (tree["ws"] / "swap" / "private.txt").unlink()
    (tree["ws"] / "swap").rmdir()
    os.symlink(tree["outside"], tree["ws"] / "swap")
    with pytest.raises(ToolError, match="outside the workspace"):
        ws.open(checked, os.O_RDONLY)


def test_the_workspace_inside_the_data_folder_keeps_auth_out(tree):
    """Were the data folder itself the workspace, its auth folder and secret files stay closed."""
    ws = workspace(tree, root=tree["data"])
    for path in ("auth/quord_token.json", "auth", "agents/ana/secrets.json"):
        with pytest.raises(ToolError, match="off limits"):
            fileops.read_file(ws, {"file_path": path})
    listing = fileops.list_dir(ws, {"path": "."})
    assert "auth" not in listing and "agents/" in listing
    assert ws.holds_secrets()
    with pytest.raises(ToolError, match="holds Tamsel's own secrets"):
        commands.check_can_run(ws)


def test_reading_is_capped_and_refuses_what_is_not_text(tree):
    ws = workspace(tree)
    big = tree["ws"] / "big.txt"
    big.write_text("".join(f"line {i}\n" for i in range(60_000)))
    text = fileops.read_file(ws, {"file_path": "big.txt", "offset": 10, "limit": 3})
    assert text.splitlines()[:3] == ["    10\tline 9", "    11\tline 10", "    12\tline 11"]
    assert "only the first 262,144" in text
    (tree["ws"] / "blob.bin").write_bytes(b"\x00\x01" * 100)
    with pytest.raises(ToolError, match="binary"):
        fileops.read_file(ws, {"file_path": "blob.bin"})
    os.mkfifo(tree["ws"] / "pipe")
    with pytest.raises(ToolError, match="not a regular file"):
        fileops.read_file(ws, {"file_path": "pipe"})  # must not hang waiting for a writer
    with pytest.raises(ToolError, match="is a folder"):
        fileops.read_file(ws, {"file_path": "notes"})
    with pytest.raises(ToolError, match="offset must be at least 1"):
        fileops.read_file(ws, {"file_path": "big.txt", "offset": 0})


def test_listing_marks_folders_and_links_shows_sizes_and_hides_secret_files(tree):
    listing = fileops.list_dir(workspace(tree), {}).splitlines()
    assert "notes/" in listing and "link-to-dir@" in listing
    assert not any(line.startswith("secrets.json") for line in listing)
    (tree["ws"] / "notes" / "big.txt").write_bytes(b"x" * 12345)
    assert fileops.list_dir(workspace(tree), {"path": "notes"}).splitlines() == [
        "big.txt  (12,345 bytes)", "today.md  (9 bytes)"]


def test_write_and_edit(tree):
    ws = workspace(tree)
    assert "Wrote new/deep/plan.md" in fileops.write_file(ws, {"file_path": "new/deep/plan.md",
                                                                "content": "a\nb\na\n"})
    os.chmod(tree["ws"] / "new" / "deep" / "plan.md", 0o600)
    with pytest.raises(ToolError, match="appears 2 times"):
        fileops.edit_file(ws, {"file_path": "new/deep/plan.md", "old_string": "a", "new_string": "c"})
    fileops.edit_file(ws, {"file_path": "new/deep/plan.md", "old_string": "a\nb", "new_string": "x"})
    assert (tree["ws"] / "new" / "deep" / "plan.md").read_text() == "x\na\n"
    assert stat.S_IMODE((tree["ws"] / "new" / "deep" / "plan.md").stat().st_mode) == 0o600
    with pytest.raises(ToolError, match="not found"):
        fileops.edit_file(ws, {"file_path": "new/deep/plan.md", "old_string": "zzz", "new_string": "y"})
    # Writing through a link to the outside, or to a secret file's name, changes nothing there.
    for path in ("link-to-dir/planted.txt", "link-to-file", "notes/secrets.json"):
        with pytest.raises(ToolError):
            fileops.write_file(ws, {"file_path": path, "content": "x"})
    assert sorted(p.name for p in tree["outside"].iterdir()) == ["private.txt"]
    assert (tree["outside"] / "private.txt").read_text() == "private"
    assert not (tree["ws"] / "notes" / "secrets.json").exists()
    # No temporary file is left behind.
    assert sorted(p.name for p in (tree["ws"] / "new" / "deep").iterdir()) == ["plan.md"]


@pytest.mark.parametrize("mode,tool,verdict", [
    ("default", "Bash", "ask"), ("default", "Write", "ask"), ("default", "Edit", "ask"),
    ("acceptEdits", "Write", "allow"), ("acceptEdits", "Edit", "allow"), ("acceptEdits", "Bash", "ask"),
    ("bypassPermissions", "Bash", "allow"), ("auto", "Write", "allow"), ("dontAsk", "Bash", "allow"),
    ("plan", "Bash", "deny"), ("plan", "Write", "deny"), ("plan", "Edit", "deny"),
    ("plan", "WebSearch", "ask"), ("something-new", "Bash", "ask"),
])
def test_the_posture_decides_before_anyone_is_asked(mode, tool, verdict):
    assert tool_verdict(mode, tool) == verdict


# -- commands -------------------------------------------------------------------------------

def box(tree):
    return ToolBox(workspace(tree), search_path=os.environ.get("PATH", "/usr/bin:/bin"))


async def test_a_command_is_shut_inside_the_workspace(loop, tree, monkeypatch):
    monkeypatch.setenv("QUORD_OPENAI_API_KEY", "sk-never-seen")
    out = await box(tree).run("Bash", {"command": (
        "cat notes/today.md; cat ../secrets.json || echo no-agent-secret; "
        f"cat {tree['data']}/auth/quord_token.json || echo no-token; cat link-to-file || echo no-link; "
        f"echo x > {tree['outside']}/new.txt || echo no-write; env | grep -c -e sk-never-seen -e QUORD_; "
        "echo made > made.txt; echo tmp > /tmp/t && echo tmp-writable; pwd")})
    for expected in ("tea", "no-agent-secret", "no-token", "no-link", "no-write", "tmp-writable",
                     str(tree["ws"])):
        assert expected in out, out
    assert '"value"' not in out and "t0p" not in out and "private\n" not in out
    assert "\n0\n" in out  # no environment variable carries the daemon's key or names its helper
    assert (tree["ws"] / "made.txt").read_text() == "made\n"
    assert sorted(p.name for p in tree["outside"].iterdir()) == ["private.txt"]


async def test_time_limit_and_stop_end_every_process_of_a_command(loop, tree):
    tools = box(tree)

    def sleepers(*numbers: int) -> list[str]:
        # The sleeps by their own command lines ("sleep", NUL, the number); the shell's and the
        # sandbox's command lines hold "sleep 271" with a space.
        return [pid for n in numbers for pid in processes_with(f"sleep\0{n}\0")]

    with pytest.raises(ToolError, match="ran past its time limit"):
        await tools.run("Bash", {"command": "(setsid sleep 271 >/dev/null 2>&1 &); sleep 272", "timeout": 300})
    assert processes_with("sleep 27") == [] and sleepers(271, 272) == []
    running = asyncio.ensure_future(tools.run("Bash", {"command": "(setsid sleep 281 >/dev/null 2>&1 &); sleep 282"}))
    for _ in range(200):
        await asyncio.sleep(0.05)
        if len(sleepers(281, 282)) == 2:
            break
    assert len(sleepers(281, 282)) == 2
    running.cancel()
    with pytest.raises(asyncio.CancelledError):
        await running
    assert processes_with("sleep 28") == [] and sleepers(281, 282) == []


async def test_command_output_is_capped_and_failures_say_their_exit_code(loop, tree):
    tools = box(tree)
    out = await tools.run("Bash", {"command": "seq 1 100000"})
    assert out.startswith("1\n2\n") and "99999\n100000" in out and "bytes of output not shown" in out
    assert out.endswith("[exit code 0]") and len(out) <= MAX_RESULT_CHARS
    with pytest.raises(ToolError, match=r"oops[\s\S]*exit code 3"):
        await tools.run("Bash", {"command": "echo oops; exit 3"})


async def test_search_finds_text_and_skips_links_and_secret_files(loop, tree):
    tools = box(tree)
    (tree["outside"] / "private.txt").write_text("tea outside")
    found = await tools.run("Grep", {"pattern": "tea|planted"})
    assert "notes/today.md:1:tea" in found
    assert "outside" not in found and "planted" not in found
    assert await tools.run("Grep", {"pattern": "nothing-like-this"}) == "No matches."
    with pytest.raises(ToolError, match="outside the workspace"):
        await tools.run("Grep", {"pattern": "x", "path": "link-to-dir"})


async def test_a_folder_of_the_path_below_tmp_is_shown_read_only_and_tmp_stays_private(loop, tree, tmp_path):
    tools_folder = tmp_path / "tools"
    tools_folder.mkdir()
    (tools_folder / "greet").write_text("#!/bin/sh\necho hello from a tool\n")
    (tools_folder / "greet").chmod(0o755)
    tools = ToolBox(workspace(tree), search_path=f"{tools_folder}:/usr/bin:/bin")
    out = await tools.run("Bash", {"command": f"greet; (echo x > {tools_folder}/planted) 2>/dev/null || echo no-write; "
                                              f"ls {tmp_path} 2>/dev/null | grep -c outside; true"})
    assert out.splitlines()[:3] == ["hello from a tool", "no-write", "0"], out
    assert "no-write" in out and not (tools_folder / "planted").exists()


def test_no_folder_shown_to_a_command_holds_or_lies_in_the_data_folder(tree, tmp_path):
    ws = Workspace(tree["ws"], forbidden_dirs=[tree["data"] / "auth"], data_root=tree["data"])
    system = (str(tmp_path), "/usr")  # as if the data folder were kept under a system folder
    (tree["data"] / "quord").mkdir()
    search = f"{tree['data']}/agents:{tree['data']}/quord:{tree['outside']}:/usr/bin:relative/bin"
    assert sandbox.readable_folders(search, ws, system) == ["/usr", os.path.realpath(tree["outside"]), "/usr/bin"]


@pytest.mark.parametrize("broken,said,refusal", [
    ("missing", "", "needs bubblewrap \\(bwrap\\), which is not installed. Install it"),
    ("failing", "no user namespaces here", "could not make their sandbox \\(no user namespaces here\\). Allow unpriv"),
    ("failing", "bwrap: Unknown option --disable-userns", "too old .* needs bubblewrap 0.8 or newer"),
])
async def test_without_a_sandbox_no_command_runs(loop, tree, tmp_path, monkeypatch, broken, said, refusal):
    fake = tmp_path / "bin" / "bwrap"
    fake.parent.mkdir()
    fake.write_text(f"#!/bin/sh\necho '{said}' >&2\nexit 1\n")
    fake.chmod(0o755)
    monkeypatch.setattr(sandbox, "find_bwrap", lambda _path: None if broken == "missing" else str(fake))
    with pytest.raises(ToolError, match=refusal):
        await box(tree).run("Bash", {"command": "touch ran"})
    with pytest.raises(ToolError, match=refusal):
        await box(tree).run("Grep", {"pattern": "tea"})
    assert not (tree["ws"] / "ran").exists()


def _groups_can_be_made() -> bool:
    groups = cgroups.make_groups(8, 256 << 20)
    groups.remove()
    return groups.bounds_processes


@pytest.mark.skipif(not _groups_can_be_made(), reason="the tests may not make control groups here")
async def test_a_command_counts_in_its_control_groups_from_its_first_process(loop, tree):
    """Where the daemon makes control groups (as root, whom the process limit does not hold), the whole
    sandbox joins them before it starts: the command runs out of processes at the group's bound."""
    tools = ToolBox(workspace(tree), search_path="/usr/bin:/bin", bounds=sandbox.Bounds(processes=8))
    out = await tools.run("Bash", {"command": (
        "python3 -c \"import subprocess\ntry:\n for _ in range(20): subprocess.Popen(['sleep', '30'])\n"
        "except OSError as e: print('refused:', e.strerror)\"")})
    assert "refused: Resource temporarily unavailable" in out, out
    assert "the command reached the limit of 8 processes" in out, out


@pytest.mark.parametrize("version", ["v1", "v2"])
def test_command_groups_bound_processes_and_memory_and_tell_which_was_hit(tmp_path, version):
    """On a stand-in of the control group file system: the limits written, a bound hit read back from
    the kernel's counters, and the empty groups of a daemon that is gone swept away."""
    root = tmp_path / "cgroup"
    if version == "v2":
        root.mkdir()
        (root / "cgroup.controllers").write_text("cpu memory pids\n")
        (root / "cgroup.subtree_control").write_text("memory pids\n")
        parents = [root]
    else:
        parents = [Path(f"{root}/{name}{cgroups.own_path(name).rstrip('/')}") for name in ("pids", "memory")]
        for parent in parents:
            parent.mkdir(parents=True)
    for parent in parents:
        (parent / "tamsel-command-999999999-dead").mkdir()  # left by a daemon that ended
    groups = cgroups.make_groups(64, 256 << 20, root=str(root))
    assert groups.bounds_processes and len(groups.folders) == len(parents)
    assert all(not (parent / "tamsel-command-999999999-dead").exists() for parent in parents)
    limits = {p.name: p.read_text() for folder in groups.folders for p in Path(folder).iterdir()}
    assert limits["pids.max"] == "64"
    assert limits["memory.max" if version == "v2" else "memory.limit_in_bytes"] == str(256 << 20)
    assert groups.hit() is None
    Path(groups.pids_events).write_text("max 3\n")
    assert groups.hit() == "processes"
    Path(groups.memory_events[0]).write_text("oom 1\noom_kill 1\n")
    assert groups.hit() == "memory"
    assert commands.bound_note(groups.hit(), sandbox.Bounds(memory=256 << 20)) == \
        "the command ran out of memory: commands may use 256 MiB at most"
