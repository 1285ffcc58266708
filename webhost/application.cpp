#include "webhost/application.h"

#include "webhost/operations.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace webhost {
namespace {

std::string no_display_text() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  const bool has_x11 = x11 && *x11, has_wayland = wayland && *wayland;
  if (!has_x11 && !has_wayland) return "there is no display to show windows on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  std::string text = "cannot open the display";
  if (has_wayland) text += std::string(" WAYLAND_DISPLAY=") + wayland;
  if (has_x11) text += std::string(" DISPLAY=") + x11;
  return text;
}

// The application whose event loop runs, for the X connection's I/O error handler: Xlib hands
// that handler no data of ours, and there is one handler for the whole process.
Application* running_application = nullptr;

}  // namespace

std::expected<std::unique_ptr<Application>, std::string> Application::create(ApplicationSetup setup) {
  if (!g_application_id_is_valid(setup.identity.identifier.c_str())) {
    return std::unexpected("not a valid application identifier: " + setup.identity.identifier);
  }
  // The web context and every window need a display; without one GTK aborts the process on the
  // first widget it makes, so the lack of one is reported here instead.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(no_display_text());
  std::unique_ptr<Application> app(new Application(std::move(setup)));
  if (!app->app_) return std::unexpected(std::string("GTK could not create the application"));
  return app;
}

Application::Application(ApplicationSetup setup) : setup_(std::move(setup)) {
  web_context_ = webkit_web_context_get_default();
  // Pages come from memory or from a single remote site: a large page cache buys nothing.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Before the first web view: the web process reads the folder when it starts.
  if (setup_.web_process_extensions) {
    webkit_web_context_set_web_extensions_directory(web_context_, setup_.web_process_extensions->c_str());
  }
  if (setup_.assets) register_asset_scheme(web_context_, setup_.asset_scheme, setup_.assets);
  if (setup_.opener_paths) {
    opener_ = std::make_unique<Opener>(setup_.opener_paths, [this](std::string_view line) { log(line); });
  }
  app_ = GObjectPtr<GtkApplication>(
      gtk_application_new(setup_.identity.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
}

Application::~Application() {
  // Windows first: they refer back to the application.
  windows_.clear();
}

void Application::log(std::string_view line) const {
  if (setup_.log) setup_.log(line);
}

// The application's signal handlers; the data pointer is the Application.
struct ApplicationSignals {
  static int command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    return static_cast<Application*>(data)->on_command_line(command_line);
  }

  // Desktop activation of an instance that already runs: same as a second launch.
  static void activate(GApplication*, gpointer data) {
    auto* self = static_cast<Application*>(data);
    if (self->started_ && self->setup_.second_instance) self->setup_.second_instance(*self, {}, "");
  }

  static void window_removed(GtkApplication*, GtkWindow*, gpointer data) {
    static_cast<Application*>(data)->on_window_removed();
  }

  static void shutdown(GApplication*, gpointer data) { static_cast<Application*>(data)->emit(RunEvent::Exit); }

  // A termination signal is an ordinary exit request, so that everything the exit events stop
  // is stopped.
  static gboolean termination(gpointer data) {
    auto* self = static_cast<Application*>(data);
    self->log("termination signal received, exiting");
    self->request_exit(0);
    return G_SOURCE_CONTINUE;
  }

  // Xlib calls this when the connection to the X server breaks: the server stopped, the session
  // ended or crashed. Without a display the process cannot go on, and Xlib ends it as soon as
  // this returns, past every exit path; so this never returns: the exit events run first (they
  // stop what the application started), then the process ends.
  static int display_lost(Display* display) {
    thread_local bool handling = false;
    static std::atomic_flag claimed = ATOMIC_FLAG_INIT;
    // Lost again while the exit events run on this thread (they touched the display): end now.
    if (handling) ::_exit(1);
    // Another thread is already ending the process: wait for it rather than return to Xlib.
    if (claimed.test_and_set()) {
      for (;;) ::pause();
    }
    handling = true;
    if (running_application) running_application->on_display_lost(display ? DisplayString(display) : "");
    ::_exit(1);
  }
};

int Application::run(int argc, char** argv, RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  GApplication* gapp = G_APPLICATION(app_.get());
  const struct {
    const char* signal;
    GCallback handler;
  } connections[] = {
      {"command-line", G_CALLBACK(ApplicationSignals::command_line)},
      {"activate", G_CALLBACK(ApplicationSignals::activate)},
      {"window-removed", G_CALLBACK(ApplicationSignals::window_removed)},
      {"shutdown", G_CALLBACK(ApplicationSignals::shutdown)},
  };
  for (const auto& connection : connections) g_signal_connect(gapp, connection.signal, connection.handler, this);
  std::vector<guint> signal_sources;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(signal_number, ApplicationSignals::termination, this));
  }
  // GDK's own handler, like Xlib's, ends the process on the spot; ours goes through the exit
  // events first. Other display back ends offer no such hook.
  XIOErrorHandler previous_handler = nullptr;
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    running_application = this;
    previous_handler = XSetIOErrorHandler(ApplicationSignals::display_lost);
  }
  int status = g_application_run(gapp, argc, argv);
  if (running_application == this) {
    XSetIOErrorHandler(previous_handler);
    running_application = nullptr;
  }
  for (guint source : signal_sources) g_source_remove(source);
  g_signal_handlers_disconnect_by_data(gapp, this);
  return exit_code_.value_or(status);
}

int Application::on_command_line(GApplicationCommandLine* command_line) {
  if (!started_) {
    started_ = true;
    if (setup_.start) {
      if (auto started = setup_.start(*this); !started) {
        log("start-up failed: " + started.error());
        request_exit(1);
        return 1;
      }
    }
    return 0;
  }
  std::vector<std::string> args;
  int count = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &count);
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  if (setup_.second_instance) setup_.second_instance(*this, args, cwd ? cwd : "");
  return 0;
}

void Application::on_window_removed() {
  if (exit_requested_ || gtk_application_get_windows(app_.get()) != nullptr) return;
  exit_requested_ = true;
  emit(RunEvent::ExitRequested);
}

void Application::on_display_lost(const std::string& display_name) {
  log("lost the connection to the display " + display_name + ", exiting");
  if (!exit_requested_) {
    exit_requested_ = true;
    exit_code_ = 1;
    emit(RunEvent::ExitRequested);
  }
  emit(RunEvent::Exit);
}

void Application::emit(RunEvent event) {
  if (on_event_) on_event_(*this, event);
}

void Application::request_exit(int code) {
  if (!exit_requested_) {
    exit_requested_ = true;
    exit_code_ = code;
    emit(RunEvent::ExitRequested);
  }
  g_application_quit(G_APPLICATION(app_.get()));
}

std::expected<Window*, std::string> Application::create_window(WindowDefinition definition, WindowHooks hooks) {
  if (definition.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (windows_.contains(definition.label)) {
    return std::unexpected("a window labelled \"" + definition.label + "\" already exists");
  }
  // Commands are offered only where there is a handler to answer them.
  if (!setup_.commands) definition.bridge_access.commands = false;
  std::string label = definition.label;
  auto window = std::make_unique<Window>(*this, std::move(definition), std::move(hooks));
  Window* raw = window.get();
  windows_.emplace(label, std::move(window));
  gtk_application_add_window(app_.get(), raw->gtk_window());
  raw->load();
  return raw;
}

Window* Application::find_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Application::window_destroyed(Window& window) {
  auto it = windows_.find(window.label());
  if (it != windows_.end() && it->second.get() == &window) windows_.erase(it);
}

void Application::dispatch(Window& window, Invocation invocation) {
  const std::string command = invocation.command();
  const BridgeVerdict verdict = bridge_verdict(window.definition().bridge_access,
                                               BridgeCaller{window.committed_uri(), window.from_top_frame(invocation)},
                                               command);
  switch (verdict) {
    case BridgeVerdict::RunOperation:
      return run_operation(*this, window, std::move(invocation));
    case BridgeVerdict::RunCommand:
      return setup_.commands(*this, window, std::move(invocation));
    case BridgeVerdict::UntrustedDocument:
      log("refused \"" + command + "\" from a page that may not call the app: " + window.committed_uri());
      break;
    case BridgeVerdict::NotTopFrame:
      log("refused \"" + command + "\" without the bridge's key (from a frame inside the page, or past the bridge): " +
          window.committed_uri());
      break;
    case BridgeVerdict::OperationNotGranted:
    case BridgeVerdict::CommandsNotOffered:
      break;
  }
  invocation.reject(bridge_refusal(verdict, command));
}

}  // namespace webhost
