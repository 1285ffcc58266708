"""The Debian package as a user gets it: built from the current build folder with Debian's tools
(and checked by lintian and the validators on the way), unpacked into a folder of its own, and
run from there: it launches the daemon from the unpacked tree, not from the checkout, the
interface loads, and quitting stops the daemon. A tree with a piece missing gives the recovery
screen's failure with its cause."""
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import urllib.request
from pathlib import Path

import pytest

from shellkit import HOOKS_APP, PORT, Process, Sandbox, descendants, hook_results, pid_alive, port_is_free, wait_until

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TAMSEL_BUILD_DIR", SOURCE / "build")).resolve()
VERSION = (SOURCE / "VERSION").read_text().strip()
APP_ID = "com.orvo.quor.next"
LOADED = r"^\[shell\] main window loaded tamsel://localhost/home/$"

# Where a package may put files; anything else would be left outside the app's own places.
ALLOWED = ("usr/lib/tamsel/", "usr/bin/tamsel", f"usr/share/applications/{APP_ID}.desktop",
           f"usr/share/metainfo/{APP_ID}.metainfo.xml", "usr/share/icons/hicolor/", "usr/share/doc/tamsel/",
           "usr/share/man/man1/tamsel.1.gz")

HEALTH_SCRIPT = """
if (label !== "main" || location.protocol !== "tamsel:") return null;
let health;
for (let i = 0; i < 150; i++) {
  health = await window.__TAMSEL__.invoke("backend_health");
  if (health.status !== "starting") break;
  await new Promise((resolve) => setTimeout(resolve, 200));
}
return health;
"""


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """The package built from the build folder, unpacked: (deb, dbgsym, unpacked root)."""
    out = tmp_path_factory.mktemp("out-deb")
    built = subprocess.run(["bash", str(SOURCE / "packaging" / "deb" / "build-deb.sh"), str(BUILD), str(out)],
                           capture_output=True, text=True, timeout=240)
    assert built.returncode == 0, built.stdout + built.stderr
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
    deb, dbgsym = out / f"tamsel_{VERSION}_{arch}.deb", out / f"tamsel-dbgsym_{VERSION}_{arch}.deb"
    assert built.stdout.split() == [str(deb), str(dbgsym)]
    root = tmp_path_factory.mktemp("unpacked")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    return deb, dbgsym, root


def _field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True, check=True).stdout.strip()


def _files(root):
    return sorted(str(path.relative_to(root)) + ("/" if path.is_dir() and not path.is_symlink() else "")
                  for path in root.rglob("*"))


def test_the_package_holds_the_app_folder_its_command_and_desktop_files_and_nothing_else(package):
    deb, dbgsym, root = package
    files = _files(root)
    outside = [f for f in files if not f.startswith(ALLOWED) and not any(a.startswith(f) for a in ALLOWED)]
    assert outside == []
    for needed in ("usr/lib/tamsel/tamsel", "usr/lib/tamsel/python/bin/python3", "usr/lib/tamsel/VERSION",
                   "usr/lib/tamsel/web-extensions/libtamsel-web-process.so", "usr/lib/tamsel/libexec/sandbox-exec",
                   "usr/lib/tamsel/daemon/quord/__main__.py", "usr/lib/tamsel/bundles/essentials/daily-plan/SKILL.md",
                   "usr/share/doc/tamsel/copyright", "usr/share/doc/tamsel/changelog.gz",
                   f"usr/share/icons/hicolor/32x32/apps/{APP_ID}.png", f"usr/share/icons/hicolor/512x512/apps/{APP_ID}.png"):
        assert needed in files
    assert not [f for f in files if "__pycache__" in f or f.endswith(".pyc") or "/tests/" in f]
    assert os.readlink(root / "usr/bin/tamsel") == "../lib/tamsel/tamsel"
    assert (root / "usr/lib/tamsel/VERSION").read_text().strip() == VERSION

    # Readable by every user: folders and the three programs 0755, everything else 0644.
    programs = {root / "usr/lib/tamsel/tamsel", root / "usr/lib/tamsel/python/bin/python3",
                root / "usr/lib/tamsel/libexec/sandbox-exec"}
    for path in root.rglob("*"):
        if path.is_symlink():
            continue
        mode = stat.S_IMODE(path.stat().st_mode)
        assert mode == (0o755 if path.is_dir() or path in programs else 0o644), (path, oct(mode))

    # Nothing names the machine it was built on: not the checkout, not the build folder.
    for path in root.rglob("*"):
        if path.is_file() and not path.is_symlink():
            data = path.read_bytes()
            for built_on in (str(SOURCE), str(BUILD)):
                assert built_on.encode() not in data, f"{path} names {built_on}"

    # The window's class, the desktop entry's name and its StartupWMClass agree.
    entry = (root / f"usr/share/applications/{APP_ID}.desktop").read_text()
    assert f"StartupWMClass={APP_ID}\n" in entry and "Exec=tamsel\n" in entry and f"Icon={APP_ID}\n" in entry

    # What it needs at run time: the libraries dpkg-shlibdeps found and Debian's Python with the
    # daemon's three packages; nothing of the build.
    depends = [d.strip().split(" ")[0] for d in _field(deb, "Depends").split(",")]
    for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsoup-3.0-0", "libbrotli1", "libstdc++6", "libc6",
                   "python3", "python3-aiohttp", "python3-yaml", "python3-pyte"):
        assert needed in depends
    assert not [d for d in depends if d.endswith("-dev") or d in ("gcc", "g++", "cmake", "nodejs", "npm")]
    assert _field(deb, "Version") == VERSION


def test_the_executable_is_hardened_stripped_and_its_symbols_are_in_the_dbgsym_package(package, tmp_path):
    deb, dbgsym, root = package
    exe = str(root / "usr/lib/tamsel/tamsel")
    helper = str(root / "usr/lib/tamsel/libexec/sandbox-exec")
    for program in (exe, helper):
        readelf = lambda *args: subprocess.run(["readelf", "-W", *args, program], capture_output=True, text=True,
                                               check=True).stdout
        assert "DYN (Position-Independent Executable file)" in readelf("-h"), program
        dynamic = readelf("-d")
        assert "BIND_NOW" in dynamic and re.search(r"FLAGS_1\).*\bNOW\b.*\bPIE\b", dynamic), program
        segments = readelf("-l")
        assert "GNU_RELRO" in segments, program
        assert re.search(r"GNU_STACK\s+(\S+\s+){5}RW ", segments), f"{program}: the stack must not be executable"
        symbols = readelf("--dyn-syms")
        assert "__stack_chk_fail" in symbols and re.search(r"__\w+_chk@", symbols), program
        sections = readelf("-S")
        assert ".debug_info" not in sections and ".symtab" not in sections and ".gnu_debuglink" in sections

    # The installed sandbox helper runs, and says in its words what it cannot do.
    ran = subprocess.run([helper, "--workspace", str(tmp_path), "--read", "/usr", "--", "/bin/sh", "-c", "pwd"],
                         capture_output=True, text=True, timeout=10)
    assert (ran.returncode, ran.stdout, ran.stderr) == (0, f"{tmp_path}\n", "")
    refused = subprocess.run([helper, "--workspace", str(tmp_path / "gone"), "--", "true"], capture_output=True,
                             text=True, timeout=10)
    assert (refused.returncode, refused.stderr) == (125, "sandbox: cannot enter the workspace: No such file or "
                                                         "directory\n")

    # The executable, the web process's extension and the sandbox helper: each stripped, its symbols in
    # the dbgsym package.
    subprocess.run(["dpkg-deb", "-x", str(dbgsym), str(tmp_path)], check=True)
    for binary in (exe, str(root / "usr/lib/tamsel/web-extensions/libtamsel-web-process.so"),
                   str(root / "usr/lib/tamsel/libexec/sandbox-exec")):
        elf = lambda *args: subprocess.run(["readelf", "-W", *args, binary], capture_output=True, text=True,
                                           check=True).stdout
        sections = elf("-S")
        assert ".debug_info" not in sections and ".symtab" not in sections and ".gnu_debuglink" in sections, binary
        build_id = re.search(r"Build ID: ([0-9a-f]+)", elf("-n")).group(1)
        debug_file = tmp_path / f"usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug"
        assert ".debug_info" in subprocess.run(["readelf", "-S", str(debug_file)], capture_output=True, text=True,
                                               check=True).stdout
        assert build_id in _field(dbgsym, "Build-Ids").split()
    assert _field(dbgsym, "Depends") == f"tamsel (= {VERSION})"


def test_version_help_and_unknown_options_answer_without_a_window_or_the_port(package):
    _, _, root = package
    exe = str(root / "usr/lib/tamsel/tamsel")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    # A listener on the daemon's port notices any knock; without a display any window would fail.
    with socket.socket() as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", PORT))
        listener.listen()
        listener.setblocking(False)
        runs = {args: subprocess.run([exe, *args], env=env, capture_output=True, text=True, timeout=10)
                for args in (("--version",), ("--help",), ("--frobnicate",))}
        with pytest.raises(BlockingIOError):
            listener.accept()
    assert (runs[("--version",)].returncode, runs[("--version",)].stdout, runs[("--version",)].stderr) == (
        0, f"Tamsel {VERSION}\n", "")
    usage = runs[("--help",)]
    assert usage.returncode == 0 and usage.stderr == ""
    assert usage.stdout.startswith("Usage: tamsel [--help | --version]\n") and "TAMSEL_DATA_DIR" in usage.stdout
    refused = runs[("--frobnicate",)]
    assert refused.returncode == 2 and refused.stdout == ""
    assert refused.stderr == "tamsel: unknown option '--frobnicate'\n" + usage.stdout


def test_the_unpacked_app_runs_its_own_daemon_and_stops_it_on_quit(package, tmp_path, processes):
    _, _, root = package
    app = root / "usr/lib/tamsel"
    sandbox = Sandbox(tmp_path, str(app / "tamsel"), python=None)  # only its folders and environment
    shell = Process([str(app / "tamsel")], sandbox.env, "packaged tamsel")
    processes.append(shell)

    pid = int(shell.wait_for(rf"^\[shell\] quord started \(pid=(\d+), python={re.escape(str(app))}/python/bin/python3\)$",
                             30).group(1))
    shell.wait_for(LOADED, 60)
    shell.wait_for(rf"^\[quord\] .*quord {re.escape(VERSION)} listening on 127\.0\.0\.1:{PORT}$", 30)
    # The daemon runs the unpacked tree's package with Debian's interpreter, isolated from the
    # user's Python settings; the checkout is nowhere on its command line.
    cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    assert cmdline[0] == b"/usr/bin/python3" and cmdline[1:3] == [b"-I", b"-B"]
    assert cmdline[-6:-1] == [str(app / "daemon").encode(), b"-m", b"quord", b"--port", str(PORT).encode()]
    # Its agents' commands go through the unpacked app's compiled sandbox helper, which the launcher names.
    environ = dict(entry.split(b"=", 1) for entry in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
                   if b"=" in entry)
    assert environ[b"QUORD_SANDBOX_EXEC"] == str(app / "libexec/sandbox-exec").encode()
    token = json.loads((sandbox.data / "auth" / "quord_token.json").read_text())["token"]
    request = urllib.request.Request(f"http://127.0.0.1:{PORT}/identity", headers={"Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(request, timeout=10) as response:
        assert json.loads(response.read())["version"] == VERSION

    # The page's web process runs with the unpacked app's extension (it keeps the process's heap trimmed).
    extension = str(app / "web-extensions" / "libtamsel-web-process.so")
    web = [p for p in descendants(shell.pid) if Path(f"/proc/{p}/comm").read_text().strip() == "WebKitWebProces"]
    assert web and all(extension in Path(f"/proc/{p}/maps").read_text() for p in web), web

    # The window is of the class the desktop entry names, so a dock shows it under the app's icon.
    for how in ("--class", "--classname"):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", how, f"^{re.escape(APP_ID)}$"],
                               capture_output=True, text=True, timeout=10)
        assert found.stdout.split(), f"no visible window with {how} {APP_ID}"

    shell.signal(signal.SIGTERM)
    assert shell.wait(30) == 0
    assert f"[shell] stopping quord tree (pid={pid})" in shell.output()
    assert not pid_alive(pid)
    wait_until(port_is_free, 10, "the daemon's port to be free")
    assert not list(app.rglob("__pycache__")), "the daemon must not write into the app folder"


def _break_tree(tree, how):
    app = tree / "usr/lib/tamsel"
    if how == "no interpreter":
        (app / "python/bin/python3").unlink()
    elif how == "no daemon package":
        shutil.rmtree(app / "daemon/quord")
    elif how == "no version file":
        (app / "VERSION").unlink()
    elif how == "bundles that are a file":
        # Tests run as root, whom no permission stops; a file is a bundles folder no one can list.
        shutil.rmtree(app / "bundles")
        (app / "bundles").write_text("not a folder\n")
    return app


@pytest.mark.parametrize("how, error, last_line", [
    ("no interpreter", "Tamsel's bundled Python is missing: {app}/python/bin/python3. If Tamsel is still installing "
                       "or updating, wait for it to finish, then click Retry. Otherwise, reinstall Tamsel.", None),
    ("no daemon package", "quord exited: exit status: 1",
     "Tamsel's engine is missing from {app}/daemon (no readable quord/__main__.py there). Reinstall Tamsel."),
    ("no version file", "quord exited: exit status: 1",
     "RuntimeError: Tamsel's version file cannot be read: {app}/VERSION ([Errno 2] No such file or directory: "
     "'{app}/VERSION'). Reinstall Tamsel."),
    ("bundles that are a file", "quord exited: exit status: 1",
     "ERROR quord: Tamsel's skill bundles cannot be read: {app}/bundles (Not a directory). Reinstall Tamsel."),
])
def test_a_broken_tree_gives_the_failure_with_its_cause(package, tmp_path, processes, how, error, last_line):
    _, _, root = package
    tree = tmp_path / "tree"
    shutil.copytree(root, tree, symlinks=True)
    app = _break_tree(tree, how)
    # The test build of the same shell, in the broken tree's app folder, reads the health reply
    # that the recovery screen shows.
    shutil.copy2(HOOKS_APP, app / "tamsel")
    sandbox = Sandbox(tmp_path / "home", HOOKS_APP, python=None)
    script = tmp_path / "page.js"
    script.write_text(HEALTH_SCRIPT)
    shell = Process([str(app / "tamsel")], dict(sandbox.env, TAMSEL_TEST_PAGE_SCRIPT=str(script)), "broken tamsel")
    processes.append(shell)
    _, health = hook_results(shell, "main", timeout=60)
    assert health["status"] == "failed"
    assert health["error"] == error.format(app=app)
    if last_line:
        # A line the daemon logged starts with its time of day.
        assert re.sub(r"^\d\d:\d\d:\d\d\.\d{3} ", "", health["log_tail"][-1]) == last_line.format(app=app)
    shell.signal(signal.SIGTERM)
    assert shell.wait(30) == 0
