#include "shell/run.h"

#include "shell/assets.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/context.h"
#include "shell/daemon_hooks.h"
#include "shell/editor/editor_launcher.h"
#include "shell/library_log.h"
#include "shell/main_window.h"
#include "shell/shell_state.h"
#include "shell/teams_window.h"
#include "shell/test_hooks.h"
#include "shell/window_icon.h"
#include "supervisor/supervisor.h"

#include <gdk/gdk.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace tamsel::shell {
namespace {

// What page script may open or reveal: the daemon's data directory and the two local data
// folders the application has always used, but never the daemon's own secrets: the token and
// the secrets file under auth/, and any agent's secrets.json.
webhost::PathPolicy opener_paths() {
  webhost::PathPolicy policy;
  if (auto data_dir = supervisor::quor_data_dir()) policy.roots.push_back(*data_dir);
  const std::filesystem::path user_data = g_get_user_data_dir();
  policy.roots.push_back(user_data / "Quor");
  policy.roots.push_back(user_data / std::string(config::identifier));
  for (const auto& root : policy.roots) policy.withheld_folders.push_back(root / "auth");
  policy.withheld_names.push_back("secrets.json");
  return policy;
}

CommandServices bind_services(webhost::Application& app, ShellState& state) {
  CommandServices services;
  services.quit_app = [&app] { app.request_exit(0); };
  services.quord_token = [] { return supervisor::quord_token(); };
  // Both may change what the supervisor watches: the health reply notices a daemon that ended,
  // and Retry starts a new one.
  services.backend_health = [&state]() -> std::optional<supervisor::BackendHealth> {
    if (!state.quord) return std::nullopt;
    auto health = supervisor::compute_health(*state.quord);
    daemon_state_changed(state);
    return health;
  };
  services.restart_backend = [&state]() -> std::optional<supervisor::BackendHealth> {
    if (!state.quord) return std::nullopt;
    supervisor::restart_local_backend(*state.quord);
    auto health = supervisor::compute_health(*state.quord);
    daemon_state_changed(state);
    return health;
  };
  services.backend_is_local = [&state]() -> std::optional<bool> {
    if (!state.quord) return std::nullopt;
    return state.quord->owned();
  };
  services.open_in_editor = [&state](const std::string& path) {
    return editor::open_in_editor(path, state.quord ? state.quord->resource_dir() : supervisor::resolve_resource_dir());
  };
  services.open_teams = [&app](std::function<void(std::expected<void, std::string>)> done) {
    open_teams(app, std::move(done));
  };
  return services;
}

webhost::AssetResponse to_response(ServedAsset served) {
  webhost::AssetResponse response;
  response.body = std::move(served.body);
  response.content_type = std::move(served.content_type);
  if (served.content_security_policy) {
    response.headers.emplace_back("Content-Security-Policy", std::move(*served.content_security_policy));
  }
  return response;
}

}  // namespace

int run(int argc, char** argv) {
  // --help and --version are answered before anything graphical or the daemon is touched.
  {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "tamsel";
    const auto answer = read_command_line(program, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (answer.kind == CommandLineAnswer::Kind::PrintAndExit) {
      std::fputs(answer.out.c_str(), stdout);
      std::fputs(answer.err.c_str(), stderr);
      return answer.exit_status;
    }
  }
  // The program name and the window's class (set once GTK is up, which would otherwise derive a
  // capitalised class from the name) are the application identifier, the name of the desktop
  // entry, so that a dock groups the window under the app's own icon. Wayland takes the
  // application's identifier itself.
  g_set_prgname(std::string(config::identifier).c_str());

  // A reader that went away must never take the shell down with it.
  std::signal(SIGPIPE, SIG_IGN);
  route_library_log();

  auto state = std::make_unique<ShellState>();
  std::unique_ptr<AppContext> context;

  // 1. The application builder, with default settings.
  webhost::ApplicationSetup setup;
  setup.identity = {std::string(config::product_name), std::string(config::version), std::string(config::identifier)};
  setup.log = [](std::string_view line) { supervisor::log_line(line); };
  // 2. Single instance first, so that a second launch stops before anything else is set up.
  setup.second_instance = [](webhost::Application& app, const std::vector<std::string>&, const std::string&) {
    supervisor::log_line(app.find_window(main_window_label) ? "second launch: showing the main window"
                                                            : "second launch: there is no main window to show");
    show_main_window(app);
  };
  // 3. Native dialogs (the folder chooser).
  setup.folder_dialogs = true;
  // 4. The opener.
  setup.opener_paths = opener_paths;
  // 5. The start-up step: the daemon first, then the main window.
  setup.start = [&state, &context](webhost::Application& app) -> std::expected<void, std::string> {
    // The daemon first: it needs a few hundred milliseconds to answer, and the page asks soon
    // after the window opens.
    start_daemon(*state);
    install_default_window_icon();
    return open_main_window(app, *context, *state);
  };
  // 6. The native command handler.
  setup.bridge = {std::string(config::bridge_global), std::string(config::bridge_handler)};
  setup.commands = [&state](webhost::Application& app, webhost::Window&, webhost::Invocation invocation) {
    auto pending = std::make_shared<webhost::Invocation>(std::move(invocation));
    dispatch_command(pending->command(), pending->args(), bind_services(app, *state), [pending](CommandResult result) {
      if (result) {
        pending->resolve_json(*result);
      } else {
        pending->reject(result.error());
      }
    });
  };

  // 7. The application context, built on its own thread.
  auto built = build_context_on_thread();
  if (!built) {
    supervisor::log_line("the application context failed during creation: " + built.error());
    return 101;
  }
  context = std::make_unique<AppContext>(std::move(*built));
  const AssetTable* assets = context->assets;
  setup.asset_scheme = std::string(config::asset_scheme);
  setup.assets = [assets](std::string_view host, std::string_view path) -> std::expected<webhost::AssetResponse, std::string> {
    if (host != config::asset_host) return std::unexpected("unknown host: " + std::string(host));
    auto served = serve_asset(*assets, path);
    if (!served) return std::unexpected(served.error());
    return to_response(std::move(*served));
  };
  setup.content_filter_store = std::filesystem::path(g_get_user_cache_dir()) / std::string(config::identifier) / "content-rules";
  // The web process's extension keeps its heap trimmed; an install without it runs as before.
  if (const auto here = supervisor::resolve_resource_dir()) {
    std::error_code missing;
    if (auto folder = *here / "web-extensions"; std::filesystem::is_directory(folder, missing)) {
      setup.web_process_extensions = std::move(folder);
    }
  }

  // 8. The application from the builder and the context.
  auto app = webhost::Application::create(std::move(setup));
  if (!app) {
    supervisor::log_line("the application could not be built: " + app.error());
    return 1;
  }
  gdk_set_program_class(std::string(config::identifier).c_str());
  test_hooks::prepare(**app);

  // 9. The event loop; the exit events stop an owned daemon.
  int status = (*app)->run(argc, argv, [&state](webhost::Application&, webhost::RunEvent event) {
    on_run_event(*state, event);
  });
  // The windows go before the state they report to; the state's end stops an owned daemon,
  // should the exit events not have.
  app->reset();
  state.reset();
  return status;
}

}  // namespace tamsel::shell
