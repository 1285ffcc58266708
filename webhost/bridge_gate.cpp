/*
 * Decides, from a window's access rules and what is known of the caller, whether a bridge call
 * runs as a host operation or an application command or is refused, and words the refusal.
 */
#include "webhost/bridge_gate.h"

namespace webhost {

bool is_operation_name(std::string_view command) { return command.find(':') != std::string_view::npos; }

BridgeVerdict bridge_verdict(const BridgeAccess& access, const BridgeCaller& caller, std::string_view command) {
  // Trust comes first: a page that may not call the app learns nothing of what the window offers.
  if (access.trusted_prefix.empty() || !caller.document_uri.starts_with(access.trusted_prefix)) {
    return BridgeVerdict::UntrustedDocument;
  }
  if (!caller.top_frame) return BridgeVerdict::NotTopFrame;
  // A colon anywhere marks an operation: "window:start_drag" runs only if that exact name is
  // granted, even when commands are offered.
  if (is_operation_name(command)) {
    return access.granted.contains(std::string(command)) ? BridgeVerdict::RunOperation
                                                         : BridgeVerdict::OperationNotGranted;
  }
  return access.commands ? BridgeVerdict::RunCommand : BridgeVerdict::CommandsNotOffered;
}

std::string bridge_refusal(BridgeVerdict verdict, std::string_view command) {
  std::string quoted = "\"";
  quoted.append(command).append("\"");
  // Every refusal except an ungranted operation gets the same text, so the page cannot tell these
  // causes apart.
  switch (verdict) {
    case BridgeVerdict::RunOperation:
    case BridgeVerdict::RunCommand:
      return {};
    case BridgeVerdict::OperationNotGranted:
      return quoted + " is not permitted in this window";
    case BridgeVerdict::UntrustedDocument:
    case BridgeVerdict::NotTopFrame:
    case BridgeVerdict::CommandsNotOffered:
      break;
  }
  return quoted + " is not available to this page";
}

}  // namespace webhost
