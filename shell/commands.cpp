/*
 * Turns a bridge command name and its JSON arguments into a call on CommandServices. A static
 * table maps each name to a handler. Each handler checks its arguments, calls the service and
 * answers through the reply callback with JSON text or an error message. Unknown names get an
 * error reply.
 */
#include "shell/commands.h"

#include "webhost/bridge_request.h"

#include <map>

namespace tamsel::shell {
namespace {

using Command = void (*)(const nlohmann::json& args, const CommandServices& services, CommandReply& reply);

const std::string state_not_ready = "the daemon supervisor is not ready yet";
const std::string null_json = "null";

void reply_health(const std::optional<supervisor::BackendHealth>& health, CommandReply& reply) {
  // An empty optional means the supervisor cannot report yet; that becomes an error reply rather
  // than JSON.
  if (!health) return reply(std::unexpected(state_not_ready));
  reply(supervisor::to_json(*health));
}

const std::map<std::string, Command, std::less<>>& command_table() {
  // std::less<> makes the map's comparison transparent, so find can take the string_view name
  // without building a std::string; the table is built on first use.
  static const std::map<std::string, Command, std::less<>> table = {
      {"quit_app",
       [](const nlohmann::json&, const CommandServices& services, CommandReply& reply) {
         services.quit_app();
         reply(null_json);
       }},
      {"quord_token",
       [](const nlohmann::json&, const CommandServices& services, CommandReply& reply) {
         auto token = services.quord_token();
         if (!token) return reply(std::unexpected(token.error()));
         // The token is encoded as a JSON string, quotes included, not sent as bare text.
         reply(nlohmann::json(*token).dump());
       }},
      {"backend_health",
       [](const nlohmann::json&, const CommandServices& services, CommandReply& reply) {
         reply_health(services.backend_health(), reply);
       }},
      {"restart_backend",
       [](const nlohmann::json&, const CommandServices& services, CommandReply& reply) {
         reply_health(services.restart_backend(), reply);
       }},
      {"backend_is_local",
       [](const nlohmann::json&, const CommandServices& services, CommandReply& reply) {
         auto local = services.backend_is_local();
         if (!local) return reply(std::unexpected(state_not_ready));
         // The literal JSON booleans are sent as they are.
         reply(*local ? "true" : "false");
       }},
      {"set_taskbar_attention",
       [](const nlohmann::json& args, const CommandServices&, CommandReply& reply) {
         // Drawing attention is not offered on this platform; the flag is only checked.
         if (auto on = webhost::bool_arg(args, "on", "set_taskbar_attention"); !on) return reply(std::unexpected(on.error()));
         reply(null_json);
       }},
      {"install_update",
       [](const nlohmann::json& args, const CommandServices&, CommandReply& reply) {
         // The version is checked first, so a malformed request gets its argument error instead of
         // "not supported here".
         if (auto version = webhost::string_arg(args, "version", "install_update"); !version) {
           return reply(std::unexpected(version.error()));
         }
         reply(std::unexpected(std::string("not supported here")));
       }},
      {"open_in_editor",
       [](const nlohmann::json& args, const CommandServices& services, CommandReply& reply) {
         auto path = webhost::string_arg(args, "path", "open_in_editor");
         if (!path) return reply(std::unexpected(path.error()));
         auto opened = services.open_in_editor(*path);
         if (!opened) return reply(std::unexpected(opened.error()));
         reply(null_json);
       }},
      {"open_teams",
       [](const nlohmann::json&, const CommandServices& services, CommandReply& reply) {
         // The reply is moved into the completion callback: this handler returns without
         // answering, and the answer is sent when open_teams reports success or failure.
         services.open_teams([reply = std::move(reply)](std::expected<void, std::string> opened) {
           if (!opened) return reply(std::unexpected(opened.error()));
           reply(null_json);
         });
       }},
  };
  return table;
}

}  // namespace

void dispatch_command(std::string_view name, const nlohmann::json& args, const CommandServices& services,
                      CommandReply reply) {
  // Lookup by name; a miss replies with the quoted name and no handler runs.
  auto it = command_table().find(name);
  if (it == command_table().end()) {
    reply(std::unexpected("unknown command \"" + std::string(name) + "\""));
    return;
  }
  it->second(args, services, reply);
}

}  // namespace tamsel::shell
