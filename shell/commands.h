#pragma once
// The native commands the interface calls by name. Each one is thin: it answers from the daemon's
// supervisor state, hands over to the editor launcher or the teams window, or does nothing here.
#include "supervisor/supervisor.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::shell {

// The JSON text of the result, or the failure text the page's promise rejects with.
using CommandResult = std::expected<std::string, std::string>;
using CommandReply = std::function<void(CommandResult)>;

// What the commands reach. The shell binds these to the supervisor state, the editor launcher
// and the teams window; the state-bound ones answer nothing until the state is registered.
struct CommandServices {
  std::function<void()> quit_app;
  std::function<std::expected<std::string, std::string>()> quord_token;
  std::function<std::optional<supervisor::BackendHealth>()> backend_health;
  std::function<std::optional<supervisor::BackendHealth>()> restart_backend;
  std::function<std::optional<bool>()> backend_is_local;
  std::function<std::expected<void, std::string>(const std::string& path)> open_in_editor;
  // Replies later, from the event loop.
  std::function<void(std::function<void(std::expected<void, std::string>)>)> open_teams;
};

// Runs `name` with `args` and replies exactly once: before returning for every command but
// `open_teams`, which replies when its task has finished.
void dispatch_command(std::string_view name, const nlohmann::json& args, const CommandServices& services,
                      CommandReply reply);

}  // namespace tamsel::shell
