// The test build's seams, read from the environment:
//   TAMSEL_TEST_PAGE_SCRIPT  a file holding the body of an async function; it runs in the page
//                            after every completed load of every window, with `label` bound to
//                            the window's label, and its result is logged as
//                            "[shell] test-hook <label> <address> <JSON result>"
//   TAMSEL_TEST_CONSOLE      the pages' console messages go to standard output from the first
//                            load on, so that a page script can report what it sees while it
//                            runs (a test driving the window with the keyboard waits for them)
//   TAMSEL_TEST_HIDE_MAIN    hide the main window shortly after its first load (a second launch
//                            must bring it back)
//   TAMSEL_TEST_CLOSE_MAIN   close the main window shortly after its first load, as its close
//                            button would
//   TAMSEL_TEST_TEAMS_BASE   the account service's address, certificate errors accepted
//   TAMSEL_TEST_FAIL_MAIN_WINDOW  building the main window fails with this text (start-up then
//                            fails after the daemon's first restart cycle)
//   TAMSEL_TEST_FILE_DIALOG  answers for the desktop's file dialogs, one a line, used in turn: an
//                            absolute path is chosen (typed into the dialog as a user would),
//                            "cancel" cancels. Each dialog is logged as
//                            "[shell] test-hook file-dialog <JSON: title, action, name, modal>"
#include "shell/test_hooks.h"

#include "supervisor/supervisor.h"

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tamsel::shell::test_hooks {
namespace {

const char* action_name(GtkFileChooserAction action) {
  switch (action) {
    case GTK_FILE_CHOOSER_ACTION_OPEN: return "open";
    case GTK_FILE_CHOOSER_ACTION_SAVE: return "save";
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER: return "select_folder";
    default: return "create_folder";
  }
}

gboolean respond_later(gpointer data) {
  auto* dialog = static_cast<GtkDialog*>(data);
  const bool accept = g_object_get_data(G_OBJECT(dialog), "tamsel-test-accept") != nullptr;
  gtk_dialog_response(dialog, accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

// Answers each file dialog that shows with the next of the test's answers.
gboolean answer_file_dialogs(gpointer) {
  static std::vector<std::string> answers = [] {
    std::vector<std::string> lines;
    std::istringstream in(g_getenv("TAMSEL_TEST_FILE_DIALOG"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }();
  static std::size_t next = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
        g_object_get_data(G_OBJECT(window), "tamsel-test-seen")) {
      continue;
    }
    g_object_set_data(G_OBJECT(window), "tamsel-test-seen", GINT_TO_POINTER(1));
    auto* chooser = GTK_FILE_CHOOSER(window);
    const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
    g_autofree char* name = action == GTK_FILE_CHOOSER_ACTION_SAVE ? gtk_file_chooser_get_current_name(chooser) : nullptr;
    const char* title = gtk_window_get_title(window);
    nlohmann::json seen = {{"title", title ? title : ""}, {"action", action_name(action)},
                           {"name", name ? name : ""}, {"modal", bool(gtk_window_get_modal(window))}};
    supervisor::log_line("test-hook file-dialog " + seen.dump());
    const std::string answer = next < answers.size() ? answers[next++] : "cancel";
    if (answer != "cancel") {
      g_autofree char* folder = g_path_get_dirname(answer.c_str());
      g_autofree char* base = g_path_get_basename(answer.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_current_name(chooser, base);
      g_object_set_data(G_OBJECT(window), "tamsel-test-accept", GINT_TO_POINTER(1));
    }
    // The chooser reads the typed folder in the background: answer once it has.
    g_timeout_add(400, respond_later, g_object_ref(window));
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void prepare(webhost::Application& app) {
  if (g_getenv("TAMSEL_TEST_FILE_DIALOG")) g_timeout_add(100, answer_file_dialogs, nullptr);
  if (!g_getenv("TAMSEL_TEST_TEAMS_BASE")) return;
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(app.web_context());
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
}

void window_loaded(webhost::Window& window, const std::string& uri) {
  const std::string label = window.label();
  if (g_getenv("TAMSEL_TEST_CONSOLE")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(window.web_view()), TRUE);
  }
  if (const char* path = g_getenv("TAMSEL_TEST_PAGE_SCRIPT")) {
    std::ifstream in(path);
    std::ostringstream body;
    body << in.rdbuf();
    const std::string function = "const label = " + nlohmann::json(label).dump() + ";\n" + body.str();
    window.evaluate(function, [label, uri](std::expected<std::string, std::string> result) {
      // Written as it is, not through log_line: the tests read the page's results whole, tokens
      // included, and the shell's own redaction must not alter them.
      const std::string line = std::string(supervisor::shell_log_prefix) + "test-hook " + label + " " + uri + " " +
                               (result ? *result : "error: " + result.error()) + "\n";
      supervisor::write_all_quietly(STDERR_FILENO, line);
    });
  }

  static bool acted_once = false;
  if (label != "main" || acted_once) return;
  acted_once = true;
  webhost::Application* app = &window.application();
  if (g_getenv("TAMSEL_TEST_HIDE_MAIN")) {
    g_timeout_add(300, [](gpointer data) -> gboolean {
      if (auto* main = static_cast<webhost::Application*>(data)->find_window("main")) {
        gtk_widget_hide(GTK_WIDGET(main->gtk_window()));
        supervisor::log_line("test-hook hid the main window");
      }
      return G_SOURCE_REMOVE;
    }, app);
  }
  if (g_getenv("TAMSEL_TEST_CLOSE_MAIN")) {
    g_timeout_add(300, [](gpointer data) -> gboolean {
      if (auto* main = static_cast<webhost::Application*>(data)->find_window("main")) {
        supervisor::log_line("test-hook closes the main window");
        gtk_window_close(main->gtk_window());
      }
      return G_SOURCE_REMOVE;
    }, app);
  }
}

std::optional<std::string> teams_base_url() {
  if (const char* base = g_getenv("TAMSEL_TEST_TEAMS_BASE")) return std::string(base);
  return std::nullopt;
}

std::optional<std::string> main_window_failure() {
  if (const char* failure = g_getenv("TAMSEL_TEST_FAIL_MAIN_WINDOW")) return std::string(failure);
  return std::nullopt;
}

}  // namespace tamsel::shell::test_hooks
