"""quord: the local agent daemon that Tamsel's shell supervises and its interface talks to."""

from pathlib import Path


def _read_version() -> str:
    """The application's version, kept in one file, VERSION, two folders above this package: at
    the top of the source tree, and at the top of the installed app folder (daemon/quord beside
    it). A missing file is a broken install, said plainly rather than reported as some version."""
    path = Path(__file__).resolve().parent.parent.parent / "VERSION"
    try:
        version = path.read_text(encoding="utf-8").strip()
    except (OSError, UnicodeDecodeError) as e:
        raise RuntimeError(f"Tamsel's version file cannot be read: {path} ({e}). Reinstall Tamsel.") from None
    if not version or any(c.isspace() for c in version):
        raise RuntimeError(f"Tamsel's version file {path} holds no version. Reinstall Tamsel.")
    return version


VERSION = _read_version()
PROTOCOL = "tamsel.quord/1"
SERVICE = "quord"
