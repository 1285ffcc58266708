/*
 * Opens the teams window in stages: open_teams queues the work on the event loop, and
 * create_teams_window resolves the team page and its origin, compiles the content rules
 * asynchronously, and only then creates the window. One TeamsPolicy, shared by every hook through
 * a shared_ptr, carries the target and the login-page flag that uri_changed writes and the two
 * browser handoffs read. Each path through the creation ends in one call of done.
 */
#include "shell/teams_window.h"

#include "shell/config.h"
#include "shell/navigation.h"
#include "shell/test_hooks.h"
#include "supervisor/supervisor.h"
#include "webhost/content_filter.h"

#include <atomic>
#include <memory>

namespace tamsel::shell {
namespace {

using Done = std::function<void(std::expected<void, std::string>)>;

struct TeamsPolicy {
  TeamsTarget target;
  // Set by uri_changed and read by both browser handoffs; false until the main frame lands on the
  // login path.
  std::atomic<bool> on_login_page{false};
};

void open_in_browser(webhost::Application& app, const std::optional<std::string>& url) {
  // Without an opener the address is dropped; a failed open is only logged.
  if (!url || !app.opener()) return;
  if (auto opened = app.opener()->open_url(*url); !opened) supervisor::log_line("could not open " + *url + ": " + opened.error());
}

bool present_existing(webhost::Application& app) {
  auto* window = app.find_window(teams_window_label);
  if (!window) return false;
  window->present();
  return true;
}

webhost::WindowHooks teams_hooks(webhost::Application& app, const std::shared_ptr<TeamsPolicy>& policy) {
  webhost::WindowHooks hooks;
  hooks.navigation = [policy](const std::string& uri) { return teams_window_navigation(uri, policy->target.origin); };
  // The hooks hold app by reference, so the application must outlive the window.
  hooks.main_frame_blocked = [&app, policy](const std::string& uri) {
    open_in_browser(app, browser_destination(uri, policy->target.teams_url, policy->on_login_page.load()));
  };
  hooks.uri_changed = [policy](const std::string& uri) {
    if (auto flag = login_page_flag(uri, policy->target.origin)) policy->on_login_page.store(*flag);
  };
  hooks.new_window = [&app, policy](const std::string& uri) {
    open_in_browser(app, browser_destination(uri, policy->target.teams_url, policy->on_login_page.load()));
  };
  hooks.load_finished = [](webhost::Window& window, const std::string& uri) { test_hooks::window_loaded(window, uri); };
  return hooks;
}

void create_teams_window(webhost::Application& app, Done done) {
  if (present_existing(app)) return done({});
  // The test seam's address, when set, replaces the built-in account service address.
  auto target = teams_target(test_hooks::teams_base_url().value_or(std::string(config::account_base_url)));
  if (!target) return done(std::unexpected(target.error()));
  auto policy = std::make_shared<TeamsPolicy>();
  policy->target = std::move(*target);
  if (!app.content_filter_store()) return done(std::unexpected(std::string("no folder for the window's content rules")));

  webhost::compile_content_filter(
      *app.content_filter_store(), "teams-window", teams_content_rules(policy->target.origin),
      [&app, policy, done = std::move(done)](webhost::ContentFilterResult filter) {
        // Without its rules the window could wander off the service: then there is no window.
        if (!filter) return done(std::unexpected(filter.error()));
        // Checked again after the asynchronous compile, since another open may have created the
        // window in the meantime.
        if (present_existing(app)) return done({});
        webhost::WindowDefinition definition;
        definition.label = std::string(teams_window_label);
        definition.url = policy->target.teams_url;
        definition.title = "Teams \u00b7 Tamsel";
        definition.width = 1060;
        definition.height = 780;
        definition.min_size = std::pair{360, 420};
        definition.content_filter = std::move(*filter);
        auto created = app.create_window(std::move(definition), teams_hooks(app, policy));
        if (!created) return done(std::unexpected(created.error()));
        done({});
      });
}

}  // namespace

void open_teams(webhost::Application& app, Done done) {
  // A task on the event loop: the command's dispatch returns at once and replies when it is done.
  struct Task {
    webhost::Application* app;
    Done done;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // The unique_ptr frees the task on this single run, because G_SOURCE_REMOVE keeps the idle
        // source from firing again; no destroy notify is needed.
        std::unique_ptr<Task> task(static_cast<Task*>(data));
        create_teams_window(*task->app, std::move(task->done));
        return G_SOURCE_REMOVE;
      },
      new Task{&app, std::move(done)}, nullptr);
}

}  // namespace tamsel::shell
