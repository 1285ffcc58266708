/*
 * Tests the supervisor's text helpers: UTF-8 checking and lossy repair, cutting log text at 80
 * scalar values, redaction of credentials in text and in log_line output, the JSON form of backend
 * health, and the lookup of the resource folder.
 */
#include "supervisor.h"
#include "test_support.h"

namespace tamsel::supervisor {
namespace {

TEST(Utf8, ValidityAndLossyRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // The three-byte UTF-8 encoding of U+FFFD, the replacement character.
  const std::string bad = "\xEF\xBF\xBD";
  // Bytes that can never form a valid sequence are each replaced, so the overlong pair gives two
  // replacements and the four bytes past the limit give four. A prefix that is valid so far but
  // cut short becomes one replacement, whether the text ends or another character follows.
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x90\x99", true, "caf\xC3\xA9 \xF0\x9F\x90\x99"},
      {"a\xFF" "b", false, "a" + bad + "b"},
      {"\xC0\xAF", false, bad + bad},                    // overlong "/"
      {"\xED\xA0\x80", false, bad + bad + bad},          // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false, bad + bad + bad + bad},  // past U+10FFFF
      {"x\xE2\x82", false, "x" + bad},                   // cut short at the end
      {"\xE2\x82x", false, bad + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    // Repaired output must itself pass the validity check.
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
  }
}

TEST(TruncateForLog, CutsAtEightyScalarValues) {
  const std::string eighty(80, 'p');
  EXPECT_EQ(truncate_for_log("short"), "short");
  EXPECT_EQ(truncate_for_log(eighty), eighty);
  EXPECT_EQ(truncate_for_log(eighty + "/usr/bin"), eighty);
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "\xC3\xA9";  // two bytes each
  // The limit counts scalar values, not bytes: 81 two-byte characters keep the first 80, which is
  // 160 bytes, and no character is split. Longer text is cut with no marker added.
  EXPECT_EQ(truncate_for_log(wide), wide.substr(0, 160));
}

TEST(ShellLog, CredentialsAreRedactedInEveryFormTheyTravel) {
  const std::pair<std::string, std::string> cases[] = {
      {"ws://127.0.0.1:9410/agents/ada/chat?token=abc123&since=4", "ws://127.0.0.1:9410/agents/ada/chat?token=[redacted]&since=4"},
      {"GET /rooms/stream?Token=abc123 HTTP/1.1", "GET /rooms/stream?Token=[redacted] HTTP/1.1"},
      {"failed: 'ws://h/x?a=1&token=abc123'", "failed: 'ws://h/x?a=1&token=[redacted]'"},
      {"Authorization: Bearer abc123, more", "Authorization: Bearer [redacted], more"},
      {R"(last read: '{"token": "abc123)", R"(last read: '{"token": "[redacted])"},
      {R"({"token":"abc123","x":1})", R"({"token":"[redacted]","x":1})"},
      // What is not a credential stays as it is.
      {"token missing from file", "token missing from file"},
      {R"("token" is not a command)", R"("token" is not a command)"},
      {"?token=&x=1", "?token=&x=1"},
  };
  // Query parameters match whatever the case of "token", and JSON values are covered even when cut
  // off before the closing quote. An empty value, or the word with no value after it, is left as
  // it is.
  for (const auto& [text, shown] : cases) EXPECT_EQ(redact_secrets(text), shown) << text;
  EXPECT_EQ(redact_value("a secret and a secret", "secret"), "a [redacted] and a [redacted]");
  // An empty secret leaves the text untouched instead of matching everywhere.
  EXPECT_EQ(redact_value("nothing here", ""), "nothing here");

  tamsel::testing::StderrCapture log;
  log_line("opening ws://127.0.0.1:9410/agents/ada/chat?token=abc123");
  // log_line adds the "[shell] " prefix and redacts before it writes to standard error, which the
  // capture has sent to a file.
  EXPECT_EQ(log.text(), "[shell] opening ws://127.0.0.1:9410/agents/ada/chat?token=[redacted]\n");
}

TEST(BackendHealthJson, KeepsMemberOrderNullErrorAndNoWhiteSpace) {
  // Members keep the order status, error, log_tail with no white space, nullopt becomes null, and
  // quotes inside lines are escaped.
  EXPECT_EQ(to_json({"starting", std::nullopt, {}}), R"({"status":"starting","error":null,"log_tail":[]})");
  EXPECT_EQ(to_json({"failed", "quord exited: exit status: 1", {"a \"quoted\" line", "b"}}),
            R"({"status":"failed","error":"quord exited: exit status: 1","log_tail":["a \"quoted\" line","b"]})");
  // A failure text that embeds a path with stray bytes still forms a reply.
  EXPECT_EQ(to_json({"failed", "missing: /opt/\xff", {}}),
            "{\"status\":\"failed\",\"error\":\"missing: /opt/\xEF\xBF\xBD\",\"log_tail\":[]}");
}

}  // namespace
}  // namespace tamsel::supervisor

namespace tamsel::supervisor {
namespace {

TEST(ResourceDir, IsTheFolderOfTheRunningExecutable) {
  // canonical resolves links, so the helper must return the executable's real folder rather than a
  // linked path.
  EXPECT_EQ(resolve_resource_dir(), std::filesystem::canonical(SUPERVISOR_TEST_BINARY_DIR));
}

}  // namespace
}  // namespace tamsel::supervisor
