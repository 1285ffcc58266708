#pragma once
// How a daemon of this system introduces itself on its port. The daemon's identity route
// answers with {"service": "quord", "protocol": "tamsel.quord/1", "version": ...}; any other
// answer, however friendly, belongs to some other service that the shell must not drive.
#include <nlohmann/json.hpp>
#include <string_view>

namespace tamsel::supervisor {

inline constexpr std::string_view identity_path = "/identity";
inline constexpr std::string_view identity_service = "quord";
inline constexpr std::string_view identity_protocol = "tamsel.quord/1";

inline bool is_quord_identity(const nlohmann::json& answer) {
  if (!answer.is_object()) return false;
  const auto service = answer.find("service");
  const auto protocol = answer.find("protocol");
  return service != answer.end() && service->is_string() &&
         service->get_ref<const std::string&>() == identity_service && protocol != answer.end() &&
         protocol->is_string() && protocol->get_ref<const std::string&>() == identity_protocol;
}

}  // namespace tamsel::supervisor
