/*
 * Tests serve_asset against a fixture asset table. They check which stored document each request
 * path lands on and which content type it gets. HTML documents must carry a
 * Content-Security-Policy whose script-src lists the hash of each of their own inline scripts. The
 * table must store identical contents once, and a table with no entries must return an error.
 */
#include "shell/asset_table.h"
#include "shell/assets.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <set>

namespace tamsel::shell {
const AssetTable& fixture_assets();
}

namespace {

using tamsel::shell::fixture_assets;
using tamsel::shell::serve_asset;

// The policy source of one inline script, computed here from its text as written in the fixture.
std::string hash_of(std::string_view text) {
  // SHA-256 of the exact script text, base64-encoded and quoted as a CSP source such as
  // 'sha256-…'.
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  // length goes in as the buffer size and comes back as the digest size, 32 bytes for SHA-256.
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string hash = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return hash;
}

std::string script_src_of(const std::string& policy) {
  auto start = policy.find("script-src ");
  // Takes the directive up to its terminating ';'; for the last directive, npos makes substr take
  // the rest of the policy.
  return policy.substr(start, policy.find(';', start) - start);
}

struct RouteCase {
  const char* request;
  const char* matched;
  const char* body_start;
};

TEST(AssetRoutes, RequestsLandOnTheDocumentTheRouteNames) {
  // A missing trailing slash still finds index.html; unknown paths fall back to /index.html; "%E9"
  // alone decodes to a byte that is not UTF-8, so it also falls back.
  const RouteCase cases[] = {
      {"/home/", "/home/index.html", "<!doctype html>\n<html>"},
      {"/home", "/home/index.html", "<!doctype html>\n<html>"},
      {"/beings", "/beings/index.html", "<!doctype html><html><body>beings"},
      {"/404", "/404.html", "<!doctype html><html><body>not found"},
      {"/", "/index.html", "<!doctype html><html><head><script>window.root"},
      {"", "/index.html", "<!doctype html>"},
      {"/index.html", "/index.html", "<!doctype html>"},
      {"/skills/index.txt", "/skills/index.txt", "route payload for skills"},
      {"/assets/app.js", "/assets/app.js", "export const answer"},
      // Deep links the export does not know still load the application's root document.
      {"/agents/ada/settings", "/index.html", "<!doctype html>"},
      {"/assets/missing.js", "/index.html", "<!doctype html>"},
      // Percent-encoded requests find the decoded path; bytes that are not UTF-8 match nothing.
      {"/caf%C3%A9/menu.txt", "/caf\xc3\xa9/menu.txt", "menu with an accent"},
      {"/%68ome/", "/home/index.html", "<!doctype html>"},
      {"/caf%E9/menu.txt", "/index.html", "<!doctype html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve_asset(fixture_assets(), c.request);
    ASSERT_TRUE(served.has_value()) << served.error();
    EXPECT_EQ(served->matched_path, c.matched);
    EXPECT_TRUE(served->body.starts_with(c.body_start)) << served->body;
  }
}

TEST(AssetRoutes, ContentTypesFollowTheMatchedPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/", "text/html"},           {"/assets/app.js", "text/javascript"},
      {"/assets/style.css", "text/css"}, {"/skills/index.txt", "text/plain"},
      {"/nowhere", "text/html"},
  };
  for (const auto& [request, type] : cases) {
    auto served = serve_asset(fixture_assets(), request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->content_type, type) << request;
  }
}

TEST(AssetPolicy, OnlyHtmlDocumentsCarryThePolicyWithTheirOwnInlineHashes) {
  // The hash covers the text byte for byte, including the leading newline and indentation; the
  // split "</scr" + "ipt" keeps the literal from ending the script element.
  const std::string home_first = "\n  window.first = \"a </scr\" + \"ipt-like\";\n";
  const std::string home_second = "window.second = 2;";
  const std::string beings_inline = "window.beings = true;";
  const std::string script_file = hash_of("export const answer = 42;\n");

  auto home = serve_asset(fixture_assets(), "/home/");
  ASSERT_TRUE(home && home->content_security_policy);
  const std::string home_sources = script_src_of(*home->content_security_policy);
  // The order is the configured sources, then the script file's hash, then the inline hashes in
  // the order they appear in the document.
  EXPECT_EQ(home_sources, "script-src 'self' 'unsafe-inline' " + script_file + " " + hash_of(home_first) + " " +
                              hash_of(home_second));
  // The rest of the policy is the configured one, untouched.
  EXPECT_TRUE(home->content_security_policy->starts_with("default-src 'self'; script-src 'self' 'unsafe-inline' "));
  EXPECT_TRUE(home->content_security_policy->ends_with("; frame-ancestors 'none'"));

  auto beings = serve_asset(fixture_assets(), "/beings");
  ASSERT_TRUE(beings && beings->content_security_policy);
  EXPECT_EQ(script_src_of(*beings->content_security_policy),
            "script-src 'self' 'unsafe-inline' " + script_file + " " + hash_of(beings_inline));

  // Text, script, style and percent-decoded files are served without any policy.
  for (const char* request : {"/skills/index.txt", "/assets/app.js", "/assets/style.css", "/caf%C3%A9/menu.txt"}) {
    auto served = serve_asset(fixture_assets(), request);
    ASSERT_TRUE(served.has_value());
    EXPECT_FALSE(served->content_security_policy.has_value()) << request;
  }
}

TEST(AssetTable, IdenticalContentsAreStoredOnce) {
  const auto& table = fixture_assets();
  // There are nine paths but eight stored contents; entry.content is an index into contents.
  EXPECT_EQ(table.entries.size(), 9u);
  EXPECT_EQ(table.contents.size(), 8u);  // /404.html and /404/index.html share one
  std::set<std::size_t> shared;
  for (const auto& entry : table.entries) {
    if (entry.path == "/404.html" || entry.path == "/404/index.html") shared.insert(entry.content);
  }
  EXPECT_EQ(shared.size(), 1u);
  // Stored compressed: the decompressed sizes are what the table promises.
  for (const auto& entry : table.entries) {
    auto served = serve_asset(table, std::string(entry.path));
    ASSERT_TRUE(served.has_value());
    // Each entry, requested by its own path, must decompress to exactly the size the table
    // records.
    EXPECT_EQ(served->body.size(), table.contents[entry.content].size);
  }
}

TEST(AssetTable, AnEmptyTableFindsNothing) {
  tamsel::shell::AssetTable empty{};
  auto served = serve_asset(empty, "/");
  ASSERT_FALSE(served.has_value());
  // Even "/" finds nothing here, because there is no root document to fall back to.
  EXPECT_NE(served.error().find("not found"), std::string::npos);
}

}  // namespace
