"""Which presses the shell's injected script takes for moving the window, in the real web view."""
from shellkit import hook_results, shell_with_page_script

# Builds a header the way the interface marks one and presses on each element: the script
# takes a press (and keeps it from selecting text) exactly when it starts a drag.
SCRIPT = """
if (location.protocol !== "tamsel:") return null;
document.body.insertAdjacentHTML("beforeend", `
  <header id="header" data-tamsel-drag-region>
    <div id="title-block" data-tamsel-drag-region="true">
      <span id="title-line" data-tamsel-drag-region="">Ada</span>
      <span id="unmarked-text">unmarked</span>
    </div>
    <button id="button">Settings</button>
    <button id="marked-button" data-tamsel-drag-region>Grip</button>
    <div id="role-button" role="button">Menu</div>
    <div id="tabbable" tabindex="0">Focusable</div>
    <div id="untabbable" tabindex="-1" data-tamsel-drag-region>Not focusable</div>
  </header>
  <nav id="deep" data-tamsel-drag-region="deep">
    <div><span id="deep-child">inside deep</span></div>
    <div data-tamsel-drag-region="false"><span id="opted-out">opted out</span></div>
    <a id="deep-link" href="#x">link in deep</a>
  </nav>
  <p id="plain">plain text</p>`);
const taken = {};
for (const id of ["header", "title-block", "title-line", "unmarked-text", "button", "marked-button", "role-button",
                  "tabbable", "untabbable", "deep", "deep-child", "opted-out", "deep-link", "plain"]) {
  const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, detail: 1 });
  document.getElementById(id).dispatchEvent(press);
  taken[id] = press.defaultPrevented;
}
const secondary = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 2 });
document.getElementById("header").dispatchEvent(secondary);
taken["header, secondary button"] = secondary.defaultPrevented;
return taken;
"""


def test_drag_regions_follow_the_markers(tmp_path, processes):
    _, shell = shell_with_page_script(tmp_path, processes, SCRIPT, token="drag-token")
    _, taken = hook_results(shell, "main")
    assert taken == {
        "header": True,
        "title-block": True,
        "title-line": True,
        "unmarked-text": False,  # an empty marker does not reach into children
        "button": False,
        "marked-button": True,   # a marker on an interactive element decides
        "role-button": False,
        "tabbable": False,
        "untabbable": True,
        "deep": True,
        "deep-child": True,
        "opted-out": False,
        "deep-link": False,
        "plain": False,
        "header, secondary button": False,
    }
