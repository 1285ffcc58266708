/*
 * Turns the first configured window into a window definition. Only pages from the entry origin get
 * the bridge, the granted operations and the drag script. Navigation and new-window requests go
 * through the navigation policy, and URLs it sends outside go to the desktop opener. The first
 * finished load is logged, and caret blinking is attached to the web view.
 */
#include "shell/main_window.h"

#include "shell/config.h"
#include "shell/drag_regions.h"
#include "shell/navigation.h"
#include "shell/test_hooks.h"
#include "supervisor/supervisor.h"

namespace tamsel::shell {
namespace {

// Does nothing without a URL or an opener. A failure to open the URL is only logged.
void hand_over(webhost::Application& app, const std::optional<std::string>& url) {
  if (!url || !app.opener()) return;
  // The navigation stays denied whatever the desktop makes of it.
  if (auto opened = app.opener()->open_url(*url); !opened) supervisor::log_line("could not open " + *url + ": " + opened.error());
}

std::string entry_origin() {
  return config::development ? std::string(config::dev_server_url) : std::string(config::asset_origin) + "/";
}

}  // namespace

std::expected<void, std::string> open_main_window(webhost::Application& app, const AppContext& context,
                                                  ShellState& state) {
  if (context.windows.empty()) return std::unexpected(std::string("the main window's configuration is missing"));
  // A test hook can force this step to fail.
  if (auto failure = test_hooks::main_window_failure()) return std::unexpected(*failure);
  const config::WindowConfig& window = context.windows.front();

  webhost::WindowDefinition definition;
  definition.label = std::string(window.label);
  const std::string entry_path(window.entry_path);
  definition.url = config::development ? std::string(config::dev_server_url) + entry_path.substr(1)
                                       : std::string(config::asset_origin) + entry_path;
  definition.title = std::string(window.title);
  definition.width = window.width;
  definition.height = window.height;
  definition.min_size = std::pair{window.min_width, window.min_height};
  // Channels go from 0–255 to 0–1, so 23 becomes about 0.09.
  definition.background = webhost::Rgba{window.background.red / 255.0, window.background.green / 255.0,
                                        window.background.blue / 255.0, window.background.alpha / 255.0};
  definition.resizable = window.resizable;
  definition.decorated = window.decorated;
  definition.developer_tools = config::development;
  definition.bridge = true;
  definition.bridge_access.trusted_prefix = entry_origin();
  definition.bridge_access.commands = true;
  definition.bridge_access.granted.insert(context.main_window_operations.begin(), context.main_window_operations.end());
  definition.user_scripts.push_back(drag_region_script());

  webhost::WindowHooks hooks;
  hooks.navigation = [&app](const std::string& uri) {
    auto verdict = main_window_navigation(uri);
    hand_over(app, verdict.open_externally);
    return verdict.allow;
  };
  // New windows are never opened inside the app; a URL the policy names is handed to the desktop.
  hooks.new_window = [&app](const std::string& uri) { hand_over(app, main_window_new_window(uri).open_externally); };
  hooks.load_finished = [&state](webhost::Window& window, const std::string& uri) {
    // load_finished runs on every page load, so the flag keeps the log line to the first one.
    if (!state.main_window_loaded) {
      state.main_window_loaded = true;
      supervisor::log_line("main window loaded " + uri);
    }
    test_hooks::window_loaded(window, uri);
  };

  auto created = app.create_window(std::move(definition), std::move(hooks));
  if (!created) return std::unexpected(created.error());
  state.caret_blink = CaretBlink::attach((*created)->web_view());
  return {};
}

void show_main_window(webhost::Application& app) {
  // Found by label; does nothing if no window has it.
  if (auto* window = app.find_window(main_window_label)) window->present();
}

}  // namespace tamsel::shell
