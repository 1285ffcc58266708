#include "shell/drag_regions.h"

namespace tamsel::shell {

std::string drag_region_script() {
  // A press walks from the pressed element up. An interactive element without a marker ends the
  // walk (buttons inside a header stay clickable); "false" ends it; "deep" makes the whole
  // subtree a drag region; an empty or "true" marker counts only on the pressed element itself.
  return R"JS((() => {
  const bridge = window.__TAMSEL__;
  if (!bridge) return;
  const ATTRIBUTE = "data-tamsel-drag-region";
  const INTERACTIVE_TAGS = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"]);
  const INTERACTIVE_ROLES = new Set([
    "button", "link", "checkbox", "radio", "switch", "tab", "menuitem", "menuitemcheckbox",
    "menuitemradio", "option", "textbox", "searchbox", "combobox", "slider", "spinbutton",
    "listbox", "treeitem", "gridcell",
  ]);
  const interactive = (element) => {
    if (INTERACTIVE_TAGS.has(element.tagName)) return true;
    if (element.isContentEditable) return true;
    const tabIndex = element.getAttribute("tabindex");
    if (tabIndex !== null && tabIndex.trim() !== "-1") return true;
    const role = element.getAttribute("role");
    return role !== null && INTERACTIVE_ROLES.has(role.trim().toLowerCase());
  };
  const isDragRegion = (pressed) => {
    for (let element = pressed; element && element.nodeType === 1; element = element.parentElement) {
      const marker = element.getAttribute(ATTRIBUTE);
      if (marker === null) {
        if (interactive(element)) return false;
        continue;
      }
      const value = marker.trim().toLowerCase();
      if (value === "false") return false;
      if (value === "deep") return true;
      if ((value === "" || value === "true") && element === pressed) return true;
    }
    return false;
  };
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element) || !isDragRegion(event.target)) return;
    event.preventDefault();
    const operation = event.detail === 2 ? "window:toggle_maximize" : "window:start_drag";
    bridge.invoke(operation).catch(() => {});
  }, true);
})();
)JS";
}

}  // namespace tamsel::shell
