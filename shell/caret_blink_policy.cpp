/*
 * Window-free rules for the caret: whether and how long it may blink, the GtkSettings for each
 * phase, and the script that redraws it steady.
 */
#include "shell/caret_blink_policy.h"

#include <climits>

namespace tamsel::shell {

std::optional<std::chrono::milliseconds> caret_blink_limit(bool blink, int timeout_seconds) {
  // GTK's largest value, INT_MAX, stands for no limit; a timeout of 10 returns 10 seconds, which
  // converts to 10000 ms.
  if (!blink || timeout_seconds <= 0 || timeout_seconds == INT_MAX) return std::nullopt;
  return std::chrono::seconds(timeout_seconds);
}

CaretBlinkSettings caret_blink_settings(bool resting, int desktop_blink_time_ms) {
  // Blinking is never switched off; resting only stretches one blink to INT_MAX milliseconds.
  return {.blink = true, .blink_time_ms = resting ? INT_MAX : desktop_blink_time_ms};
}

std::string caret_redraw_script() {
  // When the selection is at 0,0 it is moved to 1,1, otherwise to 0,0, so the first call always
  // changes it before the second restores start, end and direction.
  return R"JS((() => {
  const box = document.activeElement;
  if (box && typeof box.setSelectionRange === "function" && box.selectionStart !== null) {
    const { selectionStart: start, selectionEnd: end, selectionDirection: direction, scrollTop, scrollLeft } = box;
    box.setSelectionRange(start === 0 && end === 0 ? 1 : 0, start === 0 && end === 0 ? 1 : 0);
    box.setSelectionRange(start, end, direction ?? undefined);
    box.scrollTop = scrollTop;
    box.scrollLeft = scrollLeft;
    return;
  }
  const selection = document.getSelection();
  if (!selection || selection.rangeCount === 0 || !box || !box.isContentEditable) return;
  const ranges = Array.from({ length: selection.rangeCount }, (_, i) => selection.getRangeAt(i));
  selection.removeAllRanges();
  for (const range of ranges) selection.addRange(range);
})())JS";
}

}  // namespace tamsel::shell
