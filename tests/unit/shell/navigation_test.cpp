#include "shell/navigation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace {

using tamsel::shell::NavigationVerdict;

struct NavigationCase {
  const char* url;
  bool allow;
  bool opens;  // handed to the desktop as given
};

TEST(MainWindowNavigation, KeepsThePageOnTheInterfaceAndTheLocalMachine) {
  const NavigationCase cases[] = {
      {"tamsel://localhost/home/", true, false},
      {"tamsel://localhost/beings?x=1#y", true, false},
      {"http://127.0.0.1:9410/api/agents", true, false},
      {"http://localhost:1420/", true, false},
      {"https://localhost/", true, false},
      {"http://LOCALHOST:8080/x", true, false},
      {"http://dev.localhost:3000/", true, false},
      {"https://a.b.localhost/", true, false},
      // Web and mail addresses elsewhere go to the desktop's browser or mail program.
      {"https://example.com/docs", false, true},
      {"http://localhost.example.com/", false, true},
      {"http://127.0.0.2/", false, true},
      {"http://[::1]:9410/", false, true},
      {"mailto:someone@example.com", false, true},
      // Local host names count for web addresses only.
      {"file://localhost/etc/passwd", false, false},
      {"ws://localhost:9410/socket", false, false},
      {"ftp://localhost/", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<p>x</p>", false, false},
      {"javascript:alert(1)", false, false},
      {"about:blank", false, false},
      {"quor://localhost/", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto verdict = tamsel::shell::main_window_navigation(c.url);
    EXPECT_EQ(verdict.allow, c.allow);
    if (c.opens) {
      EXPECT_EQ(verdict.open_externally, std::optional<std::string>(c.url));
    } else {
      EXPECT_FALSE(verdict.open_externally.has_value());
    }
  }
}

TEST(MainWindowNavigation, NewWindowsAreNeverOpenedOnlyHandedOver) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/", true}, {"http://localhost:1420/", true}, {"mailto:a@b.c", true},
      {"tamsel://localhost/home/", false}, {"file:///tmp/x", false}, {"javascript:void(0)", false},
      {"", false},
  };
  for (const auto& [url, opens] : cases) {
    auto verdict = tamsel::shell::main_window_new_window(url);
    EXPECT_FALSE(verdict.allow) << url;
    EXPECT_EQ(verdict.open_externally.has_value(), opens) << url;
  }
}

constexpr const char* teams_url = "https://account.example.com/desktop/account/teams";

TEST(BrowserDestination, HttpsOnlyWithoutCredentialsAndTheTeamPageWhileSigningIn) {
  struct Case {
    const char* url;
    bool on_login_page;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https://idp.example.org/authorize?x=1", false, "https://idp.example.org/authorize?x=1"},
      {"https://idp.example.org/authorize?x=1", true, teams_url},
      {"http://idp.example.org/", false, std::nullopt},
      {"http://idp.example.org/", true, std::nullopt},
      {"mailto:a@b.c", false, std::nullopt},
      {"https://user@idp.example.org/", false, std::nullopt},
      {"https://user:secret@idp.example.org/", true, std::nullopt},
      {"https://:secret@idp.example.org/", false, std::nullopt},
      {"https://user:@idp.example.org/", false, std::nullopt},
      {"garbage", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tamsel::shell::browser_destination(c.url, teams_url, c.on_login_page), c.expected)
        << c.url << " on login page: " << c.on_login_page;
  }
}

TEST(TeamsOrigin, SameSchemeHostAndPortWithoutCredentials) {
  auto target = tamsel::shell::teams_target("https://account.example.com/ignored/path?q=1");
  ASSERT_TRUE(target.has_value()) << target.error();
  EXPECT_EQ(target->teams_url, teams_url);
  const std::pair<const char*, bool> cases[] = {
      {"https://account.example.com/desktop/login", true},
      {"https://ACCOUNT.example.com:443/other", true},
      {"http://account.example.com/desktop/login", false},
      {"https://account.example.com:8443/", false},
      {"https://user@account.example.com/", false},
      {"https://u:p@account.example.com/", false},
      {"https://account.example.com.evil.net/", false},
      {"https://evil.net/account.example.com/", false},
  };
  for (const auto& [url, inside] : cases) {
    EXPECT_EQ(tamsel::shell::in_teams_origin(url, target->origin), inside) << url;
  }
  EXPECT_FALSE(tamsel::shell::teams_target("not an address").has_value());
}

TEST(TeamsWindowNavigation, WebAddressesGoOnToTheContentRulesAndNothingElseLoads) {
  auto target = tamsel::shell::teams_target("https://account.example.com");
  ASSERT_TRUE(target.has_value());
  const std::pair<const char*, bool> cases[] = {
      {"https://account.example.com/desktop/login", true},
      // Stopped by the content rules before a request leaves, so the browser can take them over.
      {"https://idp.example.org/authorize", true},
      {"http://account.example.com/", true},
      {"file:///etc/passwd", false},
      {"tamsel://localhost/home/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"not an address", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(tamsel::shell::teams_window_navigation(url, target->origin), allowed) << url;
  }
}

TEST(TeamsOrigin, TheLoginFlagFollowsOnlyInOriginAddresses) {
  auto target = tamsel::shell::teams_target("https://account.example.com");
  ASSERT_TRUE(target.has_value());
  using Flag = std::optional<bool>;
  EXPECT_EQ(tamsel::shell::login_page_flag("https://account.example.com/desktop/login", target->origin), Flag(true));
  EXPECT_EQ(tamsel::shell::login_page_flag("https://account.example.com/desktop/login?next=/x", target->origin), Flag(true));
  EXPECT_EQ(tamsel::shell::login_page_flag("https://account.example.com/desktop/login/", target->origin), Flag(false));
  EXPECT_EQ(tamsel::shell::login_page_flag("https://account.example.com/desktop/account/teams", target->origin), Flag(false));
  EXPECT_EQ(tamsel::shell::login_page_flag("https://idp.example.org/desktop/login", target->origin), Flag());
  EXPECT_EQ(tamsel::shell::login_page_flag("http://account.example.com/desktop/login", target->origin), Flag());
}

TEST(TeamsContentRules, BlockEveryDocumentOutsideTheTeamsOrigin) {
  for (const char* base : {"https://account.example.com", "https://127.0.0.1:8443"}) {
    auto target = tamsel::shell::teams_target(base);
    ASSERT_TRUE(target.has_value());
    auto rules = nlohmann::json::parse(tamsel::shell::teams_content_rules(target->origin));
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]["action"]["type"], "block");
    EXPECT_EQ(rules[0]["trigger"]["resource-type"], nlohmann::json::array({"document"}));
    EXPECT_EQ(rules[1]["action"]["type"], "ignore-previous-rules");
    // The exception must match the origin and nothing that merely resembles it.
    std::regex allowed(rules[1]["trigger"]["url-filter"].get<std::string>());
    const std::string origin = base;
    EXPECT_TRUE(std::regex_search(origin + "/desktop/login", allowed)) << base;
    for (std::string outside : {origin + ".evil.net/", "http" + origin.substr(5) + "/", origin + "0/",
                                "https://user@" + origin.substr(8) + "/", "https://evil.net/?" + origin}) {
      EXPECT_FALSE(std::regex_search(outside, allowed)) << outside;
    }
  }
}

}  // namespace
