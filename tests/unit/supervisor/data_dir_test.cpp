#include "supervisor.h"
#include "test_support.h"

namespace tamsel::supervisor {
namespace {

using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

struct DataDirCase {
  const char* name;
  std::optional<std::string> tamsel, quor, xdg, home;
  std::optional<std::string> expected;
};

TEST(QuorDataDir, FollowsTheVariablesInOrderOfPreference) {
  const std::vector<DataDirCase> cases = {
      {"tamsel first", "/t", "/q", "/x", "/home/a", "/t"},
      {"empty tamsel counts as unset", "", "/srv/q", std::nullopt, "/home/a", "/srv/q"},
      {"both explicit empty fall to xdg", "", "", "/x", "/home/a", "/x/Tamsel"},
      {"lone tilde is home", "~", std::nullopt, std::nullopt, "/home/a", "/home/a"},
      {"tilde slash is home", "~/", std::nullopt, std::nullopt, "/home/a", "/home/a"},
      {"tilde path joins home", "~/x/y", std::nullopt, std::nullopt, "/home/a", "/home/a/x/y"},
      {"tilde user stays", "~a/x", std::nullopt, std::nullopt, "/home/a", "~a/x"},
      {"tilde elsewhere stays", "/x/~/y", std::nullopt, std::nullopt, "/home/a", "/x/~/y"},
      {"quor value expands too", std::nullopt, "~/q", std::nullopt, "/home/a", "/home/a/q"},
      {"tilde without home stays", "~/x", std::nullopt, std::nullopt, std::nullopt, "~/x"},
      {"non-UTF-8 value is used unchanged", "~/\xff", std::nullopt, std::nullopt, "/home/a", "~/\xff"},
      {"relative xdg is kept", std::nullopt, std::nullopt, "rel", "/home/a", "rel/Tamsel"},
      {"empty xdg falls to home", std::nullopt, std::nullopt, "", "/home/a", "/home/a/.local/share/Tamsel"},
      {"home only", std::nullopt, std::nullopt, std::nullopt, "/home/a", "/home/a/.local/share/Tamsel"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env{{"TAMSEL_DATA_DIR", c.tamsel}, {"QUOR_DATA_DIR", c.quor}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
    const auto dir = quor_data_dir();
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(dir->native(), *c.expected);
    }
  }
}

TEST(QuordToken, ReadsTheTokenMemberOrExplainsWhyNot) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file at all
    std::string expected;             // the token, or the start of the failure text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"token with further members", R"({"token":"abc","issued":3})", "abc", true},
      {"empty token", R"({"token":""})", "token missing from file", false},
      {"numeric token", R"({"token":5})", "token missing from file", false},
      {"empty array", "[]", "token missing from file", false},
      {"empty object", "{}", "token missing from file", false},
      {"syntax error", R"({"token":)", "parse token file: ", false},
      {"empty file", "", "parse token file: ", false},
      {"not UTF-8", "{\"token\":\"\xff\"}", "read ", false},
      {"missing file", std::nullopt, "read ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedEnv env{{"TAMSEL_DATA_DIR", dir.path().string()}};
    const auto file = dir.path() / "auth" / "quord_token.json";
    if (c.file) write_file(file, *c.file);
    const auto token = quord_token();
    ASSERT_EQ(token.has_value(), c.ok) << (token ? *token : token.error());
    if (c.ok) {
      EXPECT_EQ(*token, c.expected);
    } else {
      EXPECT_TRUE(token.error().starts_with(c.expected)) << token.error();
      if (c.expected == "read ") {
        EXPECT_NE(token.error().find(file.string()), std::string::npos) << token.error();
      }
    }
  }
}

TEST(QuordToken, ReadErrorsCarryTheOperatingSystemsReason) {
  TempDir dir;
  ScopedEnv env{{"TAMSEL_DATA_DIR", dir.path().string()}};
  const auto file = dir.path() / "auth" / "quord_token.json";
  std::filesystem::create_directories(file);  // a folder where the file should be
  EXPECT_EQ(quord_token().error(), "read " + file.string() + ": Is a directory");
  std::filesystem::remove(file);
  EXPECT_EQ(quord_token().error(), "read " + file.string() + ": No such file or directory");
  // A pipe nobody writes to must not hold the caller: it is refused at once.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(quord_token().error(), "read " + file.string() + ": not a regular file");
  std::filesystem::remove(file);
  std::filesystem::create_symlink("/dev/null", file);
  EXPECT_EQ(quord_token().error(), "read " + file.string() + ": not a regular file");
}

TEST(QuordToken, AFileThatDoesNotParseIsNotQuotedInTheFailure) {
  TempDir dir;
  ScopedEnv env{{"TAMSEL_DATA_DIR", dir.path().string()}};
  // The parser quotes what it read last; in a token file that is the token itself.
  for (const std::string file : {R"({"token":"tok-0123456789)", R"({"token": tok-0123456789})", R"(tok-0123456789)"}) {
    SCOPED_TRACE(file);
    write_file(dir.path() / "auth" / "quord_token.json", file);
    const auto token = quord_token();
    ASSERT_FALSE(token.has_value());
    EXPECT_TRUE(token.error().starts_with("parse token file: [json.exception.parse_error")) << token.error();
    EXPECT_EQ(token.error().find("0123456789"), std::string::npos) << token.error();
    EXPECT_EQ(token.error().find("last read"), std::string::npos) << token.error();
  }
}

TEST(QuordToken, IsReadAfreshSoARotatedTokenIsSeen) {
  TempDir dir;
  ScopedEnv env{{"TAMSEL_DATA_DIR", dir.path().string()}};
  write_file(dir.path() / "auth" / "quord_token.json", R"({"token":"first"})");
  EXPECT_EQ(quord_token().value(), "first");
  write_file(dir.path() / "auth" / "quord_token.json", R"({"token":"second"})");
  EXPECT_EQ(quord_token().value(), "second");
}

TEST(QuordToken, FailsWithoutAnyDataDirectory) {
  ScopedEnv env;
  tamsel::testing::clean_data_env(env);
  EXPECT_EQ(quord_token().error(), "could not resolve data dir");
}

}  // namespace
}  // namespace tamsel::supervisor
