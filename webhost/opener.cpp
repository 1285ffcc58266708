/*
 * Checks what page script asks to open, then hands approved targets to the desktop. URLs must pass
 * check_open_url, and paths must pass check_path against a policy fetched afresh for each request.
 * Both then go to launch_uri, which starts the default handler asynchronously and only logs a
 * failure. reveal first asks the file manager on the session bus to select the item, and opens the
 * item's parent folder instead when there is no bus or the call fails.
 */
#include "webhost/opener.h"

#include "webhost/paths.h"
#include "webhost/url.h"

#include <gio/gio.h>

#include <memory>

namespace webhost {

std::expected<void, std::string> check_open_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected("not a valid URL: " + std::string(url));
  // Only http and https need a host. "mailto" is accepted with nothing more checked, and any other
  // scheme, such as "file", is refused by name.
  if (parsed->scheme == "http" || parsed->scheme == "https") {
    if (parsed->host.empty()) return std::unexpected("a web address needs a host: " + std::string(url));
    return {};
  }
  if (parsed->scheme == "mailto") return {};
  return std::unexpected("only web and mail addresses can be opened, not " + parsed->scheme + ": addresses");
}

std::expected<std::filesystem::path, std::string> check_path(std::string_view verb, std::string_view path,
                                                             const PathPolicy& policy) {
  // "<start> <verb> <what>'<path>'<end>", put together piece by piece.
  const auto failure = [&](std::string_view start, std::string_view what, std::string_view end = {}) {
    std::string text(start);
    text.append(" ").append(verb).append(" ").append(what).append("'").append(path).append("'").append(end);
    return std::unexpected(std::move(text));
  };
  auto canonical = canonical_existing(path);
  if (!canonical) return failure("cannot", "", ": " + canonical.error());
  if (!path_within_any(policy.roots, *canonical)) return failure("refusing to", "a path outside the app's folders: ");
  bool withheld = path_within_any(policy.withheld_folders, *canonical);
  // Every component of the canonical path is compared with every withheld name. So with ".git"
  // withheld, "/root/a/.git/config" is refused even though ".git" is not its last component.
  for (const auto& component : *canonical) {
    for (const auto& name : policy.withheld_names) withheld = withheld || component == name;
  }
  if (withheld) return failure("refusing to", "the app's private files: ");
  return *canonical;
}

Opener::Opener(std::function<PathPolicy()> policy, Log log) : policy_(std::move(policy)), log_(std::move(log)) {}

void Opener::launch_uri(const std::string& uri) const {
  // The handler starts on its own; a failure is only logged, nobody waits for it.
  auto* log = new Log(log_);
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Log> log(static_cast<Log*>(data));
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error) && *log) {
          (*log)(std::string("could not hand over to the desktop: ") + error->message);
        }
      },
      log);
}

std::expected<void, std::string> Opener::open_url(std::string_view url) const {
  if (auto checked = check_open_url(url); !checked) return checked;
  launch_uri(std::string(url));
  return {};
}

std::expected<void, std::string> Opener::open_path(std::string_view path) const {
  auto checked = check_path("open", path, current_policy());
  if (!checked) return std::unexpected(checked.error());
  g_autoptr(GFile) file = g_file_new_for_path(checked->c_str());
  g_autofree char* uri = g_file_get_uri(file);
  launch_uri(uri);
  return {};
}

std::expected<void, std::string> Opener::reveal(std::string_view path) const {
  auto canonical = check_path("reveal", path, current_policy());
  if (!canonical) return std::unexpected(canonical.error());
  g_autoptr(GFile) file = g_file_new_for_path(canonical->c_str());
  g_autofree char* uri = g_file_get_uri(file);
  g_autoptr(GFile) parent = g_file_get_parent(file);
  g_autofree char* parent_text = parent ? g_file_get_uri(parent) : nullptr;
  // The root directory has no parent, so its own URI serves as the fallback.
  const std::string parent_uri = parent_text ? parent_text : uri;

  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    launch_uri(parent_uri);
    return {};
  }
  // Ask the file manager to select the item; where none answers, open the folder instead.
  struct Pending {
    const Opener* opener;
    std::string fallback;
  };
  // ShowItems takes a NULL-terminated array of URIs and a startup id, left empty here. The call
  // times out after 5000 ms, and any error or timeout leads to opening the parent folder.
  const char* items[] = {uri, nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) pending->opener->launch_uri(pending->fallback);
      },
      new Pending{this, parent_uri});
  return {};
}

}  // namespace webhost
