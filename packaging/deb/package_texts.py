"""The package's texts, made from what the repository already says once: the release history and
the description in the AppStream metadata, the licences of what the executable embeds.

    package_texts.py check-release METAINFO VERSION   fails unless the newest release is VERSION
    package_texts.py changelog METAINFO MAINTAINER    the Debian changelog, newest release first
    package_texts.py description METAINFO             the control file's Description field
    package_texts.py years METAINFO                   the years of the releases, as 2024-2026
    package_texts.py notices UI_DIR [COPYRIGHT...]    the third-party notices of the executable
"""
from __future__ import annotations

import datetime
import json
import re
import sys
import textwrap
import xml.etree.ElementTree as ET
from pathlib import Path

LICENSE_FILE = re.compile(r"^(licen[cs]e|copying)([.-].*)?$", re.IGNORECASE)


class Problem(Exception):
    pass


def _text(element) -> str:
    return " ".join("".join(element.itertext()).split())


def releases(metainfo: Path) -> list[tuple[str, datetime.date, list[str]]]:
    """(version, date, notes) of every release, newest first as AppStream lists them."""
    root = ET.parse(metainfo).getroot()
    found = []
    for release in root.iterfind("./releases/release"):
        version, date = release.get("version"), release.get("date")
        if not version or not date:
            raise Problem(f"{metainfo}: a release without a version or a date")
        try:
            day = datetime.date.fromisoformat(date)
        except ValueError:
            raise Problem(f"{metainfo}: release {version} has no valid date ({date!r})") from None
        notes = [_text(item) for item in release.iterfind("./description//li")]
        notes += [_text(p) for p in release.iterfind("./description/p")]
        found.append((version, day, notes))
    if not found:
        raise Problem(f"{metainfo}: no release is listed")
    return found


def check_release(metainfo: Path, version: str) -> None:
    newest = releases(metainfo)[0][0]
    if newest != version:
        raise Problem(f"{metainfo}: the newest release is {newest}, but VERSION says {version}; "
                      f"add a <release version=\"{version}\" date=\"YYYY-MM-DD\"/> entry first")


def changelog(metainfo: Path, maintainer: str) -> str:
    entries = []
    for version, day, notes in releases(metainfo):
        items = notes or [f"Release {version}."]
        body = "\n".join(textwrap.fill(item, 76, initial_indent="  * ", subsequent_indent="    ")
                         for item in items)
        stamp = datetime.datetime.combine(day, datetime.time(12), datetime.timezone.utc)
        entries.append(f"tamsel ({version}) unstable; urgency=medium\n\n{body}\n\n"
                       f" -- {maintainer}  {stamp.strftime('%a, %d %b %Y %H:%M:%S %z')}\n")
    return "\n".join(entries)


def years(metainfo: Path) -> str:
    found = sorted({day.year for _, day, _ in releases(metainfo)})
    return str(found[0]) if found[0] == found[-1] else f"{found[0]}-{found[-1]}"


def description(metainfo: Path) -> str:
    root = ET.parse(metainfo).getroot()
    summary = _text(root.find("summary"))
    paragraphs = []
    for child in root.find("description"):
        if child.tag == "p":
            paragraphs.append(textwrap.wrap(_text(child), 78))
        elif child.tag in ("ul", "ol"):
            paragraphs.append([line for li in child.iterfind("li")
                               for line in textwrap.wrap(_text(li), 76, initial_indent=" - ",
                                                         subsequent_indent="   ")])
    lines = [summary[0].lower() + summary[1:] if summary[:2] != summary[:2].upper() else summary]
    for i, paragraph in enumerate(paragraphs):
        if i:
            lines.append(".")
        lines.extend(paragraph)
    return "Description: " + lines[0] + "\n" + "".join(f" {line}\n" for line in lines[1:])


def notices(ui_dir: Path, copyright_files: list[Path]) -> str:
    """Every npm package the interface ships with (the lock file's runtime packages, type
    declarations aside) with the licence it names and its own licence file in full; then the
    copyright files of the native libraries compiled into the executable."""
    lock = json.loads((ui_dir / "package-lock.json").read_text(encoding="utf-8"))
    parts = ["Third-party software in Tamsel's executable (/usr/lib/tamsel/tamsel)\n\n"
             "The interface compiled into the executable includes the following JavaScript\n"
             "packages, each under its own licence, reproduced here as each package states it.\n"]
    for key, entry in sorted(lock.get("packages", {}).items()):
        if not key or entry.get("dev") or entry.get("optional"):
            continue
        name = key.rsplit("node_modules/", 1)[1]
        if name.startswith("@types/"):
            continue
        folder = ui_dir / key
        if not folder.is_dir():
            raise Problem(f"{folder} is missing: run npm ci in {ui_dir} first")
        texts = [path for path in sorted(folder.iterdir()) if path.is_file() and LICENSE_FILE.match(path.name)]
        header = f"{name} {entry.get('version', '')} - licence: {entry.get('license', 'not stated')}"
        parts.append("\n" + "=" * 78 + "\n" + header + "\n" + "=" * 78 + "\n")
        if texts:
            parts.extend("\n" + path.read_text(encoding="utf-8", errors="replace").strip() + "\n" for path in texts)
        else:
            parts.append("\n(The package carries no licence file of its own.)\n")
    for path in copyright_files:
        parts.append("\n" + "=" * 78 + "\n" + f"Compiled in from Debian's {path.parent.name}\n" + "=" * 78 + "\n\n")
        parts.append(path.read_text(encoding="utf-8").strip() + "\n")
    return "".join(parts)


def main(argv: list[str]) -> int:
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    try:
        if command == "check-release" and len(args) == 2:
            check_release(Path(args[0]), args[1])
        elif command == "changelog" and len(args) == 2:
            sys.stdout.write(changelog(Path(args[0]), args[1]))
        elif command == "years" and len(args) == 1:
            sys.stdout.write(years(Path(args[0])) + "\n")
        elif command == "description" and len(args) == 1:
            sys.stdout.write(description(Path(args[0])))
        elif command == "notices" and args:
            sys.stdout.write(notices(Path(args[0]), [Path(p) for p in args[1:]]))
        else:
            sys.stderr.write(__doc__)
            return 2
    except (Problem, OSError, ET.ParseError, json.JSONDecodeError) as e:
        sys.stderr.write(f"package_texts: {e}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
