#pragma once
// The host's own operations that page script may call when its window grants them:
//   opener:open_url {url}, opener:open_path {path}, opener:reveal {path}
//   dialog:choose_folder {title} -> folder or null
//   dialog:save_file {title, name, content} -> the path written, or null when cancelled
//   window:start_drag, window:toggle_maximize, window:set_theme {theme}, window:set_background {color}
//   window:title, window:inner_size, window:outer_position, window:scale_factor, window:theme,
//   window:is_maximized, window:is_minimized, window:is_fullscreen, window:is_focused,
//   window:is_visible, window:is_decorated, window:is_resizable
//   app:name, app:version, app:identifier
#include "webhost/bridge.h"

#include <string_view>

namespace webhost {

class Application;
class Window;

void run_operation(Application& app, Window& window, Invocation invocation);

}  // namespace webhost
