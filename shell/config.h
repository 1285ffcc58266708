#pragma once
// What the shell knows about itself, fixed at build time: identity, the main window, the content
// policy of the embedded interface, the host operations its pages may use, and the account
// service behind the teams window.
#include "shell/version.h"

#include <array>
#include <string_view>

namespace tamsel::shell::config {

inline constexpr std::string_view product_name = "Tamsel";
inline constexpr std::string_view version = TAMSEL_VERSION;
inline constexpr std::string_view identifier = "com.orvo.quor.next";

// The embedded interface is served on tamsel://localhost/.
inline constexpr std::string_view asset_scheme = "tamsel";
inline constexpr std::string_view asset_host = "localhost";
inline constexpr std::string_view asset_origin = "tamsel://localhost";

// Development builds load the interface from the dev server instead of the embedded copy.
inline constexpr std::string_view dev_server_url = "http://localhost:1420/";
#ifdef TAMSEL_DEVELOPMENT
inline constexpr bool development = true;
#else
inline constexpr bool development = false;
#endif

// The page script bridge: the global the interface looks for and the handler behind it.
inline constexpr std::string_view bridge_global = "__TAMSEL__";
inline constexpr std::string_view bridge_handler = "tamsel";

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: http://127.0.0.1:9410; font-src 'self' data:; "
    "connect-src 'self' http://127.0.0.1:9410 ws://127.0.0.1:9410 ipc: http://ipc.localhost; "
    "media-src 'self' blob: http://127.0.0.1:9410; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

struct Color {
  int red, green, blue, alpha;
};

struct WindowConfig {
  std::string_view label;
  std::string_view entry_path;  // on the asset scheme
  std::string_view title;
  int width, height;
  int min_width, min_height;
  Color background;
  bool resizable, decorated;
};

// The one window definition. It is not created automatically: the start-up step builds it so
// that its navigation policy is in place before the first page loads.
inline constexpr std::array<WindowConfig, 1> windows = {
    WindowConfig{"main", "/home/", "Tamsel", 1100, 750, 800, 500, Color{23, 19, 26, 255}, true, true},
};

// The host operations that page script in the main window may call. No other window gets any.
inline constexpr std::string_view main_window_operations[] = {
    "opener:open_url",      "opener:open_path",       "opener:reveal",        "dialog:choose_folder",
    "dialog:save_file",
    "window:start_drag",    "window:toggle_maximize", "window:set_theme",     "window:set_background",
    "window:title",         "window:inner_size",      "window:outer_position", "window:scale_factor",
    "window:theme",         "window:is_maximized",    "window:is_minimized",  "window:is_fullscreen",
    "window:is_focused",    "window:is_visible",      "window:is_decorated",  "window:is_resizable",
    "app:name",             "app:version",            "app:identifier",
};

// The account web service whose team page the teams window shows.
inline constexpr std::string_view account_base_url = "https://account.tamsel.app";
inline constexpr std::string_view teams_path = "/desktop/account/teams";
inline constexpr std::string_view login_path = "/desktop/login";

}  // namespace tamsel::shell::config
