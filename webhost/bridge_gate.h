#pragma once
// Who may use the command bridge, decided apart from the web view so that every rule is tested
// on its own. A window describes what it offers (BridgeAccess); the host describes what it knows
// of the caller (BridgeCaller); the gate says whether the call runs and as what.
#include <set>
#include <string>
#include <string_view>

namespace webhost {

// What one window offers page script.
struct BridgeAccess {
  // Only documents whose committed address begins with this are answered; an empty prefix
  // answers nobody.
  std::string trusted_prefix;
  bool commands = false;          // the application's own commands
  std::set<std::string> granted;  // host operations ("window:start_drag", ...)
};

// What the host knows of the document that posted a call.
struct BridgeCaller {
  // The address the window's main-frame document was committed with. A load still in flight
  // has not replaced that document yet, and in-page history changes cannot leave its origin.
  std::string_view document_uri;
  // The call carried the key that only the bridge script of the window's top frame holds. The
  // message handler answers every frame of the page alike; a frame inside it (an iframe of any
  // origin) posts without the key. (A same-origin frame can reach into its parent's script and
  // is as trusted as the parent; keeping foreign content out of same-origin frames is the
  // content policy's work.)
  bool top_frame = false;
};

enum class BridgeVerdict {
  RunOperation,         // a host operation the window grants
  RunCommand,           // one of the application's own commands
  UntrustedDocument,    // this document may not call the app at all
  NotTopFrame,          // the call came without the top frame's key: from a frame inside the page
  OperationNotGranted,  // a host operation this window does not grant
  CommandsNotOffered,   // the window offers no application commands
};

// True for names of the operation form ("area:name"), which never reach the command handler.
bool is_operation_name(std::string_view command);

BridgeVerdict bridge_verdict(const BridgeAccess& access, const BridgeCaller& caller, std::string_view command);

// The text a refused call rejects with; empty for the verdicts that run.
std::string bridge_refusal(BridgeVerdict verdict, std::string_view command);

}  // namespace webhost
