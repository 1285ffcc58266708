#pragma once
// Where the shell's windows may go. The main window stays on the embedded interface and the local
// machine and hands web and mail addresses to the desktop; the teams window stays on the account
// service's origin and hands the rest to the browser.
#include "webhost/url.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::shell {

struct NavigationVerdict {
  bool allow = false;
  std::optional<std::string> open_externally;  // handed to the desktop's default handler
  bool operator==(const NavigationVerdict&) const = default;
};

// A navigation of the main window's page.
NavigationVerdict main_window_navigation(std::string_view url);
// A request of the main window's page for a new window: never granted; web and mail addresses
// go to the desktop instead.
NavigationVerdict main_window_new_window(std::string_view url);

struct TeamsTarget {
  std::string teams_url;
  webhost::Origin origin;
};

// The team page of the account service at `base_url` (its path replaced) and its origin.
std::expected<TeamsTarget, std::string> teams_target(std::string_view base_url);

// https, no user name or password, and the teams origin.
bool in_teams_origin(std::string_view url, const webhost::Origin& origin);

// A navigation of the teams window's page, in any frame. The service's own pages load; other
// web addresses go on to the content rules, which stop them before any request is sent (a
// main-frame load is then handed to the browser, a sub-frame one stays empty); anything else
// is refused outright.
bool teams_window_navigation(std::string_view url, const webhost::Origin& origin);

// The address to open in the browser for `url`, or nothing. While the sign-in page shows, a way
// out of the service leads the browser to the team page instead, so the user signs in there.
std::optional<std::string> browser_destination(std::string_view url, std::string_view teams_url, bool on_login_page);

// The on-login-page flag after the main frame moved to `url`; nothing when `url` is outside the
// teams origin (the flag keeps its value).
std::optional<bool> login_page_flag(std::string_view url, const webhost::Origin& origin);

// Content rules that stop every document outside the teams origin, in every frame, before a
// request leaves.
std::string teams_content_rules(const webhost::Origin& origin);

}  // namespace tamsel::shell
