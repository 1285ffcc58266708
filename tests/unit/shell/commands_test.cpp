#include "shell/commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tamsel::shell::CommandResult;
using tamsel::shell::CommandServices;
using tamsel::supervisor::BackendHealth;

// Services that record what ran and answer what the test sets.
struct FakeShell {
  std::vector<std::string> calls;
  std::optional<BackendHealth> health = BackendHealth{"running", std::nullopt, {}};
  std::expected<std::string, std::string> token = std::string("tok-123");
  std::optional<bool> local = false;
  std::expected<void, std::string> editor = {};
  std::function<void(std::expected<void, std::string>)> pending_teams;

  CommandServices services() {
    CommandServices s;
    s.quit_app = [this] { calls.push_back("quit"); };
    s.quord_token = [this] { calls.push_back("token"); return token; };
    s.backend_health = [this] { calls.push_back("health"); return health; };
    s.restart_backend = [this] { calls.push_back("restart"); return health; };
    s.backend_is_local = [this] { calls.push_back("local"); return local; };
    s.open_in_editor = [this](const std::string& path) { calls.push_back("editor " + path); return editor; };
    s.open_teams = [this](std::function<void(std::expected<void, std::string>)> done) {
      calls.push_back("teams");
      pending_teams = std::move(done);
    };
    return s;
  }
};

std::optional<CommandResult> run(FakeShell& shell, std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
  std::optional<CommandResult> reply;
  int replies = 0;
  tamsel::shell::dispatch_command(name, args, shell.services(), [&](CommandResult result) {
    ++replies;
    reply = std::move(result);
  });
  EXPECT_LE(replies, 1);
  return reply;
}

TEST(Commands, HealthIsOneObjectWithItsMembersInOrderAndNoWhiteSpace) {
  FakeShell shell;
  shell.health = BackendHealth{"failed", "quord exited: exit status: 1", {"Traceback (most recent call last):", "  boom \"x\""}};
  EXPECT_EQ(run(shell, "backend_health"),
            CommandResult(R"({"status":"failed","error":"quord exited: exit status: 1","log_tail":["Traceback (most recent call last):","  boom \"x\""]})"));
  shell.health = BackendHealth{"starting", std::nullopt, {}};
  EXPECT_EQ(run(shell, "backend_health"), CommandResult(R"({"status":"starting","error":null,"log_tail":[]})"));
  EXPECT_EQ(run(shell, "restart_backend"), CommandResult(R"({"status":"starting","error":null,"log_tail":[]})"));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"health", "health", "restart"}));
}

TEST(Commands, ResultsAndRejections) {
  struct Case {
    const char* name;
    nlohmann::json args;
    CommandResult expected;
    std::vector<std::string> calls;
  };
  const std::string missing_on = "missing argument \"on\" for command \"set_taskbar_attention\"";
  const Case cases[] = {
      {"quit_app", {}, "null", {"quit"}},
      {"quord_token", {}, "\"tok-123\"", {"token"}},
      {"backend_is_local", {}, "false", {"local"}},
      {"set_taskbar_attention", {{"on", true}}, "null", {}},
      {"set_taskbar_attention", {{"on", false}}, "null", {}},
      {"set_taskbar_attention", nlohmann::json::object(), std::unexpected(missing_on), {}},
      {"set_taskbar_attention", {{"on", "yes"}},
       std::unexpected(std::string("argument \"on\" for command \"set_taskbar_attention\" must be a boolean, got a string")), {}},
      {"install_update", {{"version", "9.9.9"}}, std::unexpected(std::string("not supported here")), {}},
      {"install_update", nlohmann::json::object(),
       std::unexpected(std::string("missing argument \"version\" for command \"install_update\"")), {}},
      {"open_in_editor", {{"path", "/data/skills/a.md"}}, "null", {"editor /data/skills/a.md"}},
      {"open_in_editor", {{"path", 7}},
       std::unexpected(std::string("argument \"path\" for command \"open_in_editor\" must be a string, got a number")), {}},
      // Names match exactly; nothing runs for an unknown one.
      {"Quit_App", {}, std::unexpected(std::string("unknown command \"Quit_App\"")), {}},
      {"", {}, std::unexpected(std::string("unknown command \"\"")), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    FakeShell shell;
    EXPECT_EQ(run(shell, c.name, c.args), c.expected);
    EXPECT_EQ(shell.calls, c.calls);
  }
}

TEST(Commands, FailuresOfTheServicesPassThroughAsTheirText) {
  FakeShell shell;
  shell.token = std::unexpected(std::string("read /x/auth/quord_token.json: No such file or directory"));
  shell.editor = std::unexpected(std::string("refusing to open non-file path '/x'"));
  shell.health = std::nullopt;
  shell.local = std::nullopt;
  EXPECT_EQ(run(shell, "quord_token"), CommandResult(std::unexpected(shell.token.error())));
  EXPECT_EQ(run(shell, "open_in_editor", {{"path", "/x"}}), CommandResult(std::unexpected(shell.editor.error())));
  // Before the daemon's state exists, commands that need it say so instead of guessing.
  for (const char* name : {"backend_health", "restart_backend", "backend_is_local"}) {
    auto reply = run(shell, name);
    ASSERT_TRUE(reply && !reply->has_value()) << name;
    EXPECT_EQ(reply->error(), "the daemon supervisor is not ready yet");
  }
}

TEST(Commands, OpenTeamsRepliesWhenItsTaskIsDone) {
  FakeShell shell;
  std::vector<CommandResult> replies;
  auto services = shell.services();
  for (int i = 0; i < 2; ++i) {
    tamsel::shell::dispatch_command("open_teams", nlohmann::json::object(), services,
                                    [&](CommandResult result) { replies.push_back(std::move(result)); });
    EXPECT_TRUE(replies.size() == static_cast<size_t>(i));  // not yet
    shell.pending_teams(i == 0 ? std::expected<void, std::string>{} : std::unexpected(std::string("no display")));
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], CommandResult("null"));
  EXPECT_EQ(replies[1], CommandResult(std::unexpected(std::string("no display"))));
}

}  // namespace
