#pragma once
// The caret of a focused text box in the main window blinks for a while after the user's last
// key press or click and then stays shown without blinking, as in GTK's own text boxes. WebKit
// would blink it for as long as the box has the focus, and each blink draws the page again:
// a message box left focused kept the app at several percent of a core all day.
#include "shell/caret_blink_policy.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

namespace tamsel::shell {

class CaretBlink {
 public:
  // Nothing to attach when the desktop's settings leave nothing to do (see caret_blink_limit).
  static std::unique_ptr<CaretBlink> attach(WebKitWebView* view);
  ~CaretBlink();
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

 private:
  friend struct CaretBlinkSignals;  // the signal and timer callbacks, in caret_blink.cpp
  CaretBlink(WebKitWebView* view, std::chrono::milliseconds limit, int blink_time_ms);
  void user_input();
  void limit_reached();
  void set_blinking(bool on);
  void drop_timer();

  WebKitWebView* view_;  // not owned; cleared when the view is destroyed
  std::chrono::milliseconds limit_;
  int blink_time_ms_;  // the desktop's gtk-cursor-blink-time, given back at the next input
  guint timer_ = 0;
  bool blinking_ = true;
};

}  // namespace tamsel::shell
