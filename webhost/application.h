#pragma once
// The application: single instance on the session bus, the windows it shows by label, the
// custom asset scheme, the command bridge with its per-window permissions, the host's own
// operations (opener, folder chooser, window operations) and the exit events.
#include "webhost/asset_scheme.h"
#include "webhost/bridge.h"
#include "webhost/gobject_ptr.h"
#include "webhost/opener.h"
#include "webhost/window.h"

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webhost {

struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;  // also the single-instance name on the session bus
};

enum class RunEvent {
  ExitRequested,  // the last window closed, an exit was asked for, or a termination signal came
  Exit,           // the event loop has ended, or the display is gone and the process ends now
};

class Application;
using StartStep = std::function<std::expected<void, std::string>(Application&)>;
using SecondInstanceHandler =
    std::function<void(Application&, const std::vector<std::string>& args, const std::string& cwd)>;
using RunEventHandler = std::function<void(Application&, RunEvent)>;
using CommandHandler = std::function<void(Application&, Window&, Invocation)>;
using LogSink = std::function<void(std::string_view line)>;

// Everything the application is assembled from, collected before it exists.
struct ApplicationSetup {
  AppIdentity identity;
  LogSink log;
  SecondInstanceHandler second_instance;
  bool folder_dialogs = false;
  std::function<PathPolicy()> opener_paths;  // unset: no opener
  StartStep start;
  CommandHandler commands;
  BridgeSettings bridge;
  std::string asset_scheme;
  AssetHandler assets;
  std::optional<std::filesystem::path> content_filter_store;
  // The folder WebKit loads web process extensions from (web_process/extension.cpp); unset: none.
  std::optional<std::filesystem::path> web_process_extensions;
};

class Application {
 public:
  static std::expected<std::unique_ptr<Application>, std::string> create(ApplicationSetup setup);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop; returns the process's exit status.
  int run(int argc, char** argv, RunEventHandler on_event);

  std::expected<Window*, std::string> create_window(WindowDefinition definition, WindowHooks hooks);
  Window* find_window(std::string_view label) const;
  // Asks the application to end with `code`: the exit-requested event, then the loop stops.
  void request_exit(int code);

  const AppIdentity& identity() const { return setup_.identity; }
  const Opener* opener() const { return opener_.get(); }
  bool folder_dialogs() const { return setup_.folder_dialogs; }
  const BridgeSettings& bridge_settings() const { return setup_.bridge; }
  const std::optional<std::filesystem::path>& content_filter_store() const { return setup_.content_filter_store; }
  WebKitWebContext* web_context() const { return web_context_; }
  void log(std::string_view line) const;

  // Called by windows; not for callers.
  void dispatch(Window& window, Invocation invocation);
  void window_destroyed(Window& window);

  // The dark-theme preference the desktop gave us, restored when the page asks for no theme.
  std::optional<bool>& original_prefer_dark() { return original_prefer_dark_; }

 private:
  friend struct ApplicationSignals;  // the signal handlers, in application.cpp
  explicit Application(ApplicationSetup setup);
  int on_command_line(GApplicationCommandLine* command_line);
  void on_window_removed();
  void on_display_lost(const std::string& display_name);
  void emit(RunEvent event);

  ApplicationSetup setup_;
  GObjectPtr<GtkApplication> app_;
  WebKitWebContext* web_context_ = nullptr;  // the process-wide default context
  std::unique_ptr<Opener> opener_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  RunEventHandler on_event_;
  bool started_ = false;
  bool exit_requested_ = false;
  std::optional<int> exit_code_;
  std::optional<bool> original_prefer_dark_;
};

}  // namespace webhost
