"""Which way the daemon's imports point, read from the source.

api → channels (Telegram) → rooms → runtime → engines → turns → leaf modules: a module imports its own
tier or the tiers below it, at module level, and no import loop exists. A file
that needs something from above gets it through a small interface passed in.
Every frame the daemon sends is built in quord/frames.py.
"""

from __future__ import annotations

import ast
from pathlib import Path

from quord import frames

PACKAGE = Path(__file__).resolve().parents[1] / "quord"

# Highest first; a module of no tier here is a leaf module (the lowest tier).
TIERS = (
    ("entry", ("quord.__main__", "quord.app")),
    ("api", ("quord.api", "quord.catalog_common", "quord.catalog_accounts", "quord.catalog_skills",
             "quord.catalog_own_skills", "quord.catalog_routines", "quord.catalog_reflection",
             "quord.catalog_learning", "quord.catalog_memory")),
    ("channels", ("quord.telegram",)),
    ("rooms", ("quord.rooms", "quord.agent_rooms")),
    ("runtime", ("quord.runtime",)),
    ("engines", ("quord.engines",)),
    ("turns", ("quord.turns",)),
)
SCOPES = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda)


def module_name(root: Path, path: Path) -> str:
    parts = list(path.relative_to(root.parent).with_suffix("").parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


def tier(module: str, tiers=TIERS) -> tuple[int, str]:
    for rank, (name, prefixes) in enumerate(tiers):
        if any(module == p or module.startswith(p + ".") for p in prefixes):
            return len(tiers) - rank, name
    return 0, "leaf"


def imports_of(root: Path) -> tuple[dict[str, set[str]], list[str]]:
    """({module: package modules it imports at module level}, [function-level imports])."""
    files = {module_name(root, p): p for p in root.rglob("*.py")}
    graph: dict[str, set[str]] = {}
    nested: list[str] = []
    for module, path in files.items():
        tree = ast.parse(path.read_text(encoding="utf-8"))
        package = module if path.name == "__init__.py" else module.rpartition(".")[0]
        targets: set[str] = set()

        def visit(node: ast.AST, scoped: bool) -> None:
            for child in ast.iter_child_nodes(node):
                if isinstance(child, (ast.Import, ast.ImportFrom)):
                    if scoped:
                        nested.append(f"{module}:{child.lineno}")
                    targets.update(_resolve(child, package, files))
                visit(child, scoped or isinstance(child, SCOPES))

        visit(tree, False)
        targets.discard(module)
        graph[module] = targets
    return graph, nested


def _resolve(node: ast.AST, package: str, files: dict) -> set[str]:
    if isinstance(node, ast.Import):
        return {a.name for a in node.names if a.name.split(".")[0] in files}
    if node.level:
        base = package.split(".")[: len(package.split(".")) - (node.level - 1)]
        base_name = ".".join(base + ([node.module] if node.module else []))
    elif node.module and node.module.split(".")[0] in files:
        base_name = node.module
    else:
        return set()
    # "from . import frames" names a module; "from . import VERSION" a name of the package.
    return {f"{base_name}.{a.name}" if f"{base_name}.{a.name}" in files else base_name for a in node.names}


def upward(graph: dict[str, set[str]], tiers=TIERS) -> list[str]:
    out = []
    for module, targets in sorted(graph.items()):
        rank, name = tier(module, tiers)
        for target in sorted(targets):
            target_rank, target_name = tier(target, tiers)
            if target_rank > rank:
                out.append(f"{module} ({name}) imports {target} ({target_name})")
    return out


def loops(graph: dict[str, set[str]]) -> list[list[str]]:
    found, state = [], {}

    def walk(module: str, path: list[str]) -> None:
        state[module] = "open"
        for target in sorted(graph.get(module, ())):
            if state.get(target) == "open":
                found.append(path[path.index(target):] + [target])
            elif target not in state:
                walk(target, path + [target])
        state[module] = "done"

    for module in sorted(graph):
        if module not in state:
            walk(module, [module])
    return found


def test_imports_point_down_the_tiers_at_module_level():
    graph, nested = imports_of(PACKAGE)
    assert {"quord.runtime.core", "quord.turns", "quord.frames", "quord.api.chats"} <= set(graph)
    assert not nested, f"imports inside functions or classes: {nested}"
    assert not upward(graph), "\n".join(upward(graph))
    assert not loops(graph), loops(graph)


def test_the_check_sees_what_it_forbids(tmp_path):
    """A planted upward import, function-level import and loop are all reported."""
    pkg = tmp_path / "quord"
    (pkg / "engines").mkdir(parents=True)
    files = {
        "__init__.py": "VERSION = '1'\n",
        "turns.py": "from .engines import demo\n",                      # upward
        "engines/__init__.py": "",
        "engines/demo.py": "from .. import VERSION\n\ndef f():\n    from ..runtime import x\n",
        "util.py": "from . import storage\n",
        "storage.py": "import quord.util\n",                            # a loop among leaves
    }
    for name, text in files.items():
        (pkg / name).write_text(text)
    graph, nested = imports_of(pkg)
    assert nested == ["quord.engines.demo:4"]
    assert upward(graph) == ["quord.engines.demo (engines) imports quord.runtime (runtime)",
                             "quord.turns (turns) imports quord.engines.demo (engines)"]
    assert loops(graph) == [["quord.storage", "quord.util", "quord.storage"]]


# -- frames ---------------------------------------------------------------------------------

FRAME_TYPES = set(frames.OUTCOMES) | set(frames.ROOM_FRAMES)


def frame_literals(path: Path) -> list[str]:
    """Dict literals in the file that build a socket frame: an "event_type" key, or a "type" of a frame."""
    found = []
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if not isinstance(node, ast.Dict):
            continue
        for key, value in zip(node.keys, node.values):
            if not isinstance(key, ast.Constant):
                continue
            if key.value == "event_type" or (key.value == "type" and isinstance(value, ast.Constant)
                                             and value.value in FRAME_TYPES):
                found.append(f"{path.relative_to(PACKAGE.parent)}:{node.lineno}")
    return found


def test_frames_are_built_only_in_the_frames_module():
    assert frame_literals(PACKAGE / "frames.py"), "the parser no longer sees frames.py's frames"
    stray = [hit for path in sorted(PACKAGE.rglob("*.py")) if path.name != "frames.py"
             for hit in frame_literals(path)]
    assert not stray, f"frames built outside quord/frames.py: {stray}"

