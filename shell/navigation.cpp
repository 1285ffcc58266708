/*
 * Decides where the shell's two windows may go by parsing each address with webhost::parse_url; an
 * unparsable one gets the default verdict, which allows nothing and opens nothing. All teams
 * checks take the origin that teams_target derives.
 */
#include "shell/navigation.h"

#include "shell/config.h"

#include <glib.h>
#include <nlohmann/json.hpp>

namespace tamsel::shell {
namespace {

bool is_web(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The length check rejects the bare ".localhost" (10 characters), while "a.localhost" (11) passes.
bool is_local_host(std::string_view host) {
  if (host == "localhost" || host == "127.0.0.1") return true;
  // A last label of "localhost" after at least one other label.
  return host.size() > std::string_view(".localhost").size() && host.ends_with(".localhost");
}

// Every character but an ASCII letter or digit gets a backslash, so "a.b-c" becomes "a\.b\-c" and
// matches literally inside a pattern.
std::string regex_escape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (!g_ascii_isalnum(c)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

NavigationVerdict main_window_navigation(std::string_view url) {
  auto parsed = webhost::parse_url(url);
  if (!parsed) return {};
  if (parsed->scheme == config::asset_scheme) return {true, std::nullopt};
  // Local hosts count for web addresses only: file://localhost/ is still a file.
  if (is_web(parsed->scheme) && is_local_host(parsed->host)) return {true, std::nullopt};
  // Other web and mail addresses stay out of the window and go to the desktop; any other scheme is
  // refused.
  if (is_web(parsed->scheme) || parsed->scheme == "mailto") return {false, std::string(url)};
  return {};
}

NavigationVerdict main_window_new_window(std::string_view url) {
  auto parsed = webhost::parse_url(url);
  if (parsed && (is_web(parsed->scheme) || parsed->scheme == "mailto")) return {false, std::string(url)};
  return {};
}

std::expected<TeamsTarget, std::string> teams_target(std::string_view base_url) {
  std::string base(base_url);
  std::string path(config::teams_path);
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* joined = g_uri_resolve_relative(base.c_str(), path.c_str(), G_URI_FLAGS_NONE, &error);
  if (!joined) return std::unexpected(std::string(error ? error->message : "cannot join the team page's path"));
  std::string teams_url = joined;
  auto parsed = webhost::parse_url(teams_url);
  // A result without a host has no origin to keep the window on.
  if (!parsed || parsed->host.empty()) return std::unexpected("not a usable account service address: " + base);
  return TeamsTarget{teams_url, webhost::origin_of(*parsed)};
}

bool in_teams_origin(std::string_view url, const webhost::Origin& origin) {
  auto parsed = webhost::parse_url(url);
  return parsed && parsed->scheme == "https" && parsed->user.empty() && !parsed->has_password &&
         webhost::origin_of(*parsed) == origin;
}

bool teams_window_navigation(std::string_view url, const webhost::Origin& origin) {
  if (in_teams_origin(url, origin)) return true;
  auto parsed = webhost::parse_url(url);
  return parsed && is_web(parsed->scheme);
}

std::optional<std::string> browser_destination(std::string_view url, std::string_view teams_url, bool on_login_page) {
  auto parsed = webhost::parse_url(url);
  // Plain http and addresses carrying a user name or password never reach the browser.
  if (!parsed || parsed->scheme != "https") return std::nullopt;
  if (!parsed->user.empty() || parsed->has_password) return std::nullopt;
  return std::string(on_login_page ? teams_url : url);
}

std::optional<bool> login_page_flag(std::string_view url, const webhost::Origin& origin) {
  if (!in_teams_origin(url, origin)) return std::nullopt;
  // in_teams_origin already parsed this address successfully, so the dereference has a value; the
  // path must equal the login path exactly.
  return webhost::parse_url(url)->path == config::login_path;
}

std::string teams_content_rules(const webhost::Origin& origin) {
  std::string allowed = "^https://";
  allowed += regex_escape(origin.host);
  if (origin.port != 443) (allowed += ':') += std::to_string(origin.port);
  allowed += "/";
  // Every document load is blocked first; the later rule lifts that block for addresses matching
  // the allowed prefix.
  nlohmann::json rules = nlohmann::json::array({
      {{"trigger", {{"url-filter", ".*"}, {"resource-type", {"document"}}}}, {"action", {{"type", "block"}}}},
      {{"trigger", {{"url-filter", allowed}}}, {"action", {{"type", "ignore-previous-rules"}}}},
  });
  return rules.dump();
}

}  // namespace tamsel::shell
