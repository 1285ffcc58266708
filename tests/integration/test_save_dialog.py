"""The save dialog: the page hands over a suggested name and the content; the desktop's own
dialog asks where; the shell writes the content there and nowhere else."""
import json
import os

from shellkit import hook_results, shell_with_page_script

SCRIPT = """
const call = async (name, args) => {
  try { return { ok: await window.__TAMSEL__.invoke(name, args) }; } catch (e) { return { error: String(e && e.message) }; }
};
if (label !== "main" || location.protocol !== "tamsel:") return {};
const content = "# Chat with Ana\\n\\nCafé ☕ `code`\\n";
return {
  saved: await call("dialog:save_file", { title: "Export conversation", name: "Chat with Ana 2026-03-01.md", content }),
  cancelled: await call("dialog:save_file", { title: "Export conversation", name: "Other.json", content: "{}" }),
  climbing: await call("dialog:save_file", { name: "../escape.md", content: "x" }),
  noContent: await call("dialog:save_file", { name: "a.md" }),
  notText: await call("dialog:save_file", { name: "a.md", content: 42 }),
};
"""


def test_the_chosen_file_gets_the_content_and_nothing_else_is_written(tmp_path, processes):
    target_dir = tmp_path / "exports"
    target_dir.mkdir()
    (target_dir / "keep.txt").write_text("untouched")
    target = target_dir / "chosen name.md"
    sandbox, shell = shell_with_page_script(tmp_path, processes, SCRIPT,
                                            extra_env={"TAMSEL_TEST_FILE_DIALOG": f"{target}\ncancel\n"})
    _, result = hook_results(shell, "main", r"tamsel://localhost/home/", timeout=60)

    assert result["saved"] == {"ok": str(target)}
    assert target.read_text(encoding="utf-8") == "# Chat with Ana\n\nCafé ☕ `code`\n"
    assert result["cancelled"] == {"ok": None}
    assert result["climbing"] == {"error": "the file name must not name a folder"}
    assert result["noContent"] == {"error": 'missing argument "content" for command "dialog:save_file"'}
    assert result["notText"] == {"error": 'argument "content" for command "dialog:save_file" must be a string, got a number'}
    # The user's folder holds what it held and the one file chosen; the suggested name was
    # offered in a modal save dialog and written nowhere by itself.
    assert sorted(os.listdir(target_dir)) == ["chosen name.md", "keep.txt"]
    assert (target_dir / "keep.txt").read_text() == "untouched"
    dialogs = [json.loads(m) for m in _dialog_lines(shell)]
    assert dialogs == [
        {"title": "Export conversation", "action": "save", "name": "Chat with Ana 2026-03-01.md", "modal": True},
        {"title": "Export conversation", "action": "save", "name": "Other.json", "modal": True},
    ]
    assert not any(p.name == "Chat with Ana 2026-03-01.md" for p in tmp_path.rglob("*"))


def _dialog_lines(shell):
    prefix = "[shell] test-hook file-dialog "
    return [line[len(prefix):] for line in shell.output() if line.startswith(prefix)]
