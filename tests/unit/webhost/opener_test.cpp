/*
 * Checks what the opener may hand on. check_open_url lets through only http, https and mailto
 * addresses. check_open_path and check_path accept a path only if, after links are resolved, it
 * lies inside a PathPolicy root and outside its withheld folders and names. path_within compares
 * whole components, and parse_url splits out user, password presence, host and port. The path
 * tests build a throwaway tree in the temp folder, with links that lead out of the root and into
 * withheld files, and remove it after each test.
 */
#include "webhost/opener.h"
#include "webhost/paths.h"
#include "webhost/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

TEST(OpenerUrls, OnlyWebAndMailAddresses) {
  // Schemes match regardless of case, a scheme with no host is refused, and bare paths and the
  // empty text are not addresses.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b#c", true}, {"http://127.0.0.1:9410/", true}, {"mailto:someone@example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},      {"file:///etc/passwd", false},     {"file://localhost/etc/passwd", false},
      {"javascript:alert(1)", false},      {"data:text/html,x", false},       {"ftp://example.com/", false},
      {"tamsel://localhost/home/", false}, {"smb://server/share", false},     {"https://", false},
      {"/etc/passwd", false},              {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(webhost::check_open_url(url).has_value(), allowed) << url;
  // Cut at a NUL, this would be a plain web address; whole, it is no address at all.
  using namespace std::string_view_literals;
  // The string_view literal keeps the embedded NUL, so the whole text reaches the checker and the
  // error quotes it in full.
  const auto with_nul = webhost::check_open_url("https://example.com\0file:///etc/passwd"sv);
  ASSERT_FALSE(with_nul.has_value());
  EXPECT_EQ(with_nul.error(), "not a valid URL: https://example.com\0file:///etc/passwd"s);
  EXPECT_EQ(webhost::check_open_url("file:///etc/passwd").error(), "only web and mail addresses can be opened, not file: addresses");
}

class OpenerPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree is named after the process id, so separate processes use separate trees, and it is
    // cleared first in case an earlier run left it behind.
    root_ = fs::temp_directory_path() / ("webhost-opener-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data" / "agents" / "ada");
    fs::create_directories(root_ / "data-evil");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "data" / "agents" / "ada" / "notes.md") << "x";
    std::ofstream(root_ / "outside" / "secret.txt") << "x";
    // data/escape points at outside, so a path through it lies under data by name but not once the
    // link is resolved.
    fs::create_symlink(root_ / "outside", root_ / "data" / "escape");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(OpenerPaths, InsideThePermittedFoldersOnlyByCanonicalPath) {
  // The second root does not exist, and that does not stop paths under the first from being
  // accepted.
  const webhost::PathPolicy roots{.roots = {root_ / "data", root_ / "not-created-yet"}};
  const std::pair<fs::path, bool> cases[] = {
      {root_ / "data", true},
      {root_ / "data" / "agents" / "ada", true},
      {root_ / "data" / "agents" / "ada" / "notes.md", true},
      {root_ / "data" / "agents" / ".." / "agents" / "ada", true},
      {root_ / "data" / "escape" / "secret.txt", false},  // a link out of the folder
      {root_ / "data-evil", false},                       // shares only a prefix of the name
      {root_ / "outside" / "secret.txt", false},
      {root_ / "data" / "missing.md", false},
  };
  for (const auto& [path, allowed] : cases) {
    auto checked = webhost::check_open_path(path.string(), roots);
    EXPECT_EQ(checked.has_value(), allowed) << path;
  }
  // A path outside the roots is refused and quoted as given; a missing path inside them fails with
  // a different, "cannot open" text.
  auto refused = webhost::check_open_path((root_ / "outside").string(), roots);
  EXPECT_EQ(refused.error(), "refusing to open a path outside the app's folders: '" + (root_ / "outside").string() + "'");
  EXPECT_TRUE(webhost::check_open_path((root_ / "data" / "missing.md").string(), roots).error().starts_with("cannot open '"));
  // An empty policy has no roots, so even the data folder itself is refused.
  EXPECT_FALSE(webhost::check_open_path((root_ / "data").string(), webhost::PathPolicy{}).has_value());
  // Cut at the NUL this would be the permitted folder itself; it is refused, not truncated.
  const std::string with_nul = (root_ / "data").string() + std::string("\0/../outside", 12);
  const auto nul_checked = webhost::check_open_path(with_nul, roots);
  ASSERT_FALSE(nul_checked.has_value());
  EXPECT_EQ(nul_checked.error(), "cannot open '" + with_nul + "': the path contains a NUL character");
}

TEST_F(OpenerPaths, TheDaemonsSecretsAreNeitherOpenedNorRevealed) {
  // Adds an auth folder and secrets.json files, plus three links: one from inside agents to the
  // token, one to the auth folder, and one from outside to a withheld file.
  const fs::path data = root_ / "data";
  fs::create_directories(data / "auth");
  std::ofstream(data / "auth" / "quord_token.json") << "{}";
  std::ofstream(data / "auth" / "secrets.json") << "{}";
  std::ofstream(data / "agents" / "ada" / "secrets.json") << "{}";
  fs::create_directories(data / "agents" / "ada" / "secrets.json.d");
  fs::create_symlink(data / "auth" / "quord_token.json", data / "agents" / "ada" / "token-link");
  fs::create_symlink(data / "auth", data / "auth-link");
  fs::create_symlink(data / "agents" / "ada" / "secrets.json", root_ / "outside" / "innocent.txt");
  // withheld_folders withholds a folder and everything below it; withheld_names matches the exact
  // file name wherever it sits under the roots.
  const webhost::PathPolicy policy{.roots = {data}, .withheld_folders = {data / "auth"}, .withheld_names = {"secrets.json"}};

  struct Case {
    fs::path path;
    const char* outcome;  // "ok", "private" or "outside"
  };
  const Case cases[] = {
      {data, "ok"},
      {data / "agents" / "ada" / "notes.md", "ok"},
      {data / "agents" / "ada" / "secrets.json.d", "ok"},  // only the exact name is withheld
      {data / "auth", "private"},
      {data / "auth" / "quord_token.json", "private"},
      {data / "auth" / "secrets.json", "private"},
      {data / "agents" / "ada" / "secrets.json", "private"},
      {data / "agents" / "ada" / "token-link", "private"},  // links are followed before the check
      {data / "auth-link" / "secrets.json", "private"},
      {data / "agents" / ".." / "auth", "private"},
      {root_ / "outside" / "innocent.txt", "private"},      // outside by name, a secret by target
      {root_ / "outside" / "secret.txt", "outside"},
  };
  for (const auto& c : cases) {
    // Both verbs share one policy and the same outcome; only the verb in the refusal text changes.
    for (const char* verb : {"open", "reveal"}) {
      SCOPED_TRACE(c.path.string() + " " + verb);
      const auto checked = webhost::check_path(verb, c.path.string(), policy);
      const std::string outcome = c.outcome;
      if (outcome == "ok") {
        EXPECT_TRUE(checked.has_value()) << checked.error();
      } else if (outcome == "private") {
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), "refusing to " + std::string(verb) + " the app's private files: '" + c.path.string() + "'");
      } else {
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(),
                  "refusing to " + std::string(verb) + " a path outside the app's folders: '" + c.path.string() + "'");
      }
    }
  }
}

TEST(Paths, ContainmentComparesWholeComponents) {
  // A trailing slash on the base is ignored, and /a/bc is not inside /a/b although it begins with
  // the same characters.
  EXPECT_TRUE(webhost::path_within("/a/b", "/a/b"));
  EXPECT_TRUE(webhost::path_within("/a/b", "/a/b/c"));
  EXPECT_TRUE(webhost::path_within("/a/b/", "/a/b/c"));
  EXPECT_FALSE(webhost::path_within("/a/b", "/a/bc"));
  EXPECT_FALSE(webhost::path_within("/a/b", "/a"));
  EXPECT_FALSE(webhost::path_within("/a/b", "/x/a/b"));
}

TEST(Urls, CredentialsAndOrigins) {
  struct Case {
    const char* url;
    const char* user;
    bool password;
    const char* host;
    int port;
  };
  // The host is lower-cased and an IPv6 host loses its brackets; with no explicit port the
  // scheme's default is filled in, 443 for https. A URL with no host gives an empty host and port
  // -1. An empty password after the colon still counts as having one.
  const Case cases[] = {
      {"https://user:pw@Example.COM/x", "user", true, "example.com", 443},
      {"https://user:@example.com/", "user", true, "example.com", 443},
      {"https://:pw@example.com/", "", true, "example.com", 443},
      {"https://@example.com/", "", false, "example.com", 443},
      {"http://example.com:8080/", "", false, "example.com", 8080},
      {"http://[::1]:9410/", "", false, "::1", 9410},
      {"mailto:a@b.c", "", false, "", -1},
  };
  for (const auto& c : cases) {
    auto parsed = webhost::parse_url(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url;
    EXPECT_EQ(parsed->user, c.user) << c.url;
    EXPECT_EQ(parsed->has_password, c.password) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
  }
  EXPECT_FALSE(webhost::parse_url("no scheme here").has_value());
}

}  // namespace
