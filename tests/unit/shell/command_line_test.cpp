#include "shell/command_line.h"

#include "shell/config.h"

#include <gtest/gtest.h>

namespace {

using tamsel::shell::CommandLineAnswer;
using tamsel::shell::read_command_line;
using tamsel::shell::usage_text;

TEST(CommandLine, NoArgumentsRunTheApp) {
  const auto answer = read_command_line("tamsel", {});
  EXPECT_EQ(answer.kind, CommandLineAnswer::Kind::RunApp);
  EXPECT_EQ(answer.out, "");
  EXPECT_EQ(answer.err, "");
}

TEST(CommandLine, OptionsAnswerOnTheirOwnStreamWithTheirStatus) {
  const std::string version = "Tamsel " + std::string(tamsel::shell::config::version) + "\n";
  const std::string usage = usage_text("tamsel");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, version, ""},
      {{"-V"}, 0, version, ""},
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version", "--help"}, 0, usage, ""},  // help says more, so it wins
      {{"--verbose"}, 2, "", "tamsel: unknown option '--verbose'\n" + usage},
      {{"--help", "-x"}, 2, "", "tamsel: unknown option '-x'\n" + usage},  // nothing half-done
      {{"--"}, 2, "", "tamsel: unknown option '--'\n" + usage},
      {{"https://example.com"}, 2, "", "tamsel: unexpected argument 'https://example.com'\n" + usage},
      {{"-"}, 2, "", "tamsel: unexpected argument '-'\n" + usage},
      {{""}, 2, "", "tamsel: unexpected argument ''\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto answer = read_command_line("tamsel", c.args);
    EXPECT_EQ(answer.kind, CommandLineAnswer::Kind::PrintAndExit);
    EXPECT_EQ(answer.exit_status, c.status);
    EXPECT_EQ(answer.out, c.out);
    EXPECT_EQ(answer.err, c.err);
  }
}

TEST(CommandLine, UsageNamesTheProgramTheEnvironmentAndTheLog) {
  const std::string usage = usage_text("tamsel");
  EXPECT_TRUE(usage.starts_with("Usage: tamsel [--help | --version]\n")) << usage;
  for (const char* needed : {"TAMSEL_DATA_DIR", "QUOR_DATA_DIR", "XDG_DATA_HOME", "~/.local/share/Tamsel", "SHELL",
                             "EDITOR", "standard error", "[shell] ", "[quord] ", "127.0.0.1:9410"}) {
    EXPECT_NE(usage.find(needed), std::string::npos) << needed;
  }
  for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);  // fits a terminal
  }
}

}  // namespace
