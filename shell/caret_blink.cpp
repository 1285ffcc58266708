#include "shell/caret_blink.h"

#include <gtk/gtk.h>

namespace tamsel::shell {
namespace {

// The page's own scripts never see this world, nor it theirs.
constexpr const char* caret_world = "tamsel-caret";

}  // namespace

struct CaretBlinkSignals {
  // Key presses and clicks reach the view's handlers after these: blinking is back on before
  // WebKit moves the caret, which starts it blinking again.
  static gboolean input(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<CaretBlink*>(data)->user_input();
    return FALSE;
  }

  static void view_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<CaretBlink*>(data);
    self->drop_timer();
    self->view_ = nullptr;
  }

  static gboolean limit_reached(gpointer data) {
    auto* self = static_cast<CaretBlink*>(data);
    self->timer_ = 0;
    self->limit_reached();
    return G_SOURCE_REMOVE;
  }
};

std::unique_ptr<CaretBlink> CaretBlink::attach(WebKitWebView* view) {
  gboolean blink = TRUE;
  gint timeout = 0;
  gint blink_time = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout,
               "gtk-cursor-blink-time", &blink_time, nullptr);
  auto limit = caret_blink_limit(blink, timeout);
  if (!view || !limit) return nullptr;
  return std::unique_ptr<CaretBlink>(new CaretBlink(view, *limit, blink_time));
}

CaretBlink::CaretBlink(WebKitWebView* view, std::chrono::milliseconds limit, int blink_time_ms)
    : view_(view), limit_(limit), blink_time_ms_(blink_time_ms) {
  g_signal_connect(view_, "key-press-event", G_CALLBACK(CaretBlinkSignals::input), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(CaretBlinkSignals::input), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(CaretBlinkSignals::view_destroyed), this);
  // The page may focus its message box on its own at start: that blinks for the same while.
  user_input();
}

CaretBlink::~CaretBlink() {
  drop_timer();
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  set_blinking(true);
}

void CaretBlink::user_input() {
  set_blinking(true);
  drop_timer();
  timer_ = g_timeout_add(static_cast<guint>(limit_.count()), CaretBlinkSignals::limit_reached, this);
}

void CaretBlink::limit_reached() {
  set_blinking(false);
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, caret_redraw_script().c_str(), -1, caret_world, nullptr, nullptr, nullptr,
                                      nullptr);
}

void CaretBlink::set_blinking(bool on) {
  if (blinking_ == on) return;
  blinking_ = on;
  const auto settings = caret_blink_settings(!on, blink_time_ms_);
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", settings.blink ? TRUE : FALSE, "gtk-cursor-blink-time",
               settings.blink_time_ms, nullptr);
}

void CaretBlink::drop_timer() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

}  // namespace tamsel::shell
