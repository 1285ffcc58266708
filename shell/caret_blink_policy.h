#pragma once
// How long the caret of a text box in the main window may blink after the user's last key
// press or click. Window-free, so that the rule has unit tests of its own.
#include <chrono>
#include <optional>
#include <string>

namespace tamsel::shell {

// GTK's own text boxes stop blinking gtk-cursor-blink-timeout seconds after the last input
// (GNOME sets 10) and leave the cursor shown; WebKit follows gtk-cursor-blink but not that
// limit. The limit from the desktop's settings, or nothing when there is nothing to do: the
// desktop turned blinking off altogether, or asked for no limit (GTK's largest value).
std::optional<std::chrono::milliseconds> caret_blink_limit(bool blink, int timeout_seconds);

// The GtkSettings the caret blinks by: the desktop's while it may blink, and once the limit is
// reached blinking still on but one blink as long as GTK allows (some 25 days), so the caret
// never blinks while anyone looks. Turning gtk-cursor-blink off instead leaves WebKit (2.50)
// asking for a frame at every display refresh for as long as a text box has the focus, with
// nothing drawn: 4-5 % of a core with the window idle.
struct CaretBlinkSettings {
  bool blink;
  int blink_time_ms;  // gtk-cursor-blink-time
  bool operator==(const CaretBlinkSettings&) const = default;
};
CaretBlinkSettings caret_blink_settings(bool resting, int desktop_blink_time_ms);

// Script for the page (an isolated world) run when blinking stops: WebKit stops the caret in
// whichever half of its blink it is, so the focused text box's selection is set away and back,
// which draws the caret anew, steady, where it was. Its scroll position is kept.
std::string caret_redraw_script();

}  // namespace tamsel::shell
