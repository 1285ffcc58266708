/*
 * Tests the bridge gate. bridge_verdict weighs a window's BridgeAccess against the calling
 * document and frame, checking trust first, then whether the caller is the top frame, then whether
 * commands are offered or the operation is granted. bridge_refusal turns each verdict into the
 * text shown to the page.
 */
#include "webhost/bridge_gate.h"

#include <gtest/gtest.h>

namespace webhost {
namespace {

TEST(BridgeGate, OnlyTrustedDocumentsReachWhatTheirWindowOffers) {
  // The fields, in order: the trusted document prefix, whether commands are offered, and the
  // operations granted.
  const BridgeAccess main_window{"tamsel://localhost/", true, {"window:start_drag", "opener:open_url"}};
  const BridgeAccess operations_only{"tamsel://localhost/", false, {"window:start_drag"}};
  // The empty prefix of a default BridgeAccess trusts nothing, not even an empty address.
  const BridgeAccess teams_window{};  // a remote site: nothing at all
  struct Case {
    const char* name;
    const BridgeAccess& access;
    std::string document;
    std::string command;
    BridgeVerdict expected;
    // Defaults to true so that only the frame cases name it.
    bool top_frame = true;
  };
  // window:set_theme is refused as an operation while backend_health runs as a command, so the
  // gate tells the two kinds apart by name. The lookalike host fails because the prefix match
  // includes the trailing slash.
  const std::vector<Case> cases = {
      {"a command from the interface", main_window, "tamsel://localhost/home/", "backend_health",
       BridgeVerdict::RunCommand},
      {"a granted operation", main_window, "tamsel://localhost/home/", "window:start_drag",
       BridgeVerdict::RunOperation},
      {"an operation the window does not grant", main_window, "tamsel://localhost/home/", "window:set_theme",
       BridgeVerdict::OperationNotGranted},
      {"the daemon's page the window navigated to", main_window, "http://127.0.0.1:9410/", "quord_token",
       BridgeVerdict::UntrustedDocument},
      {"a host that only begins like ours", main_window, "tamsel://localhost.example/home/", "quord_token",
       BridgeVerdict::UntrustedDocument},
      {"nothing committed yet", main_window, "", "quord_token", BridgeVerdict::UntrustedDocument},
      // Trust is decided first: an untrusted page learns nothing of what is granted.
      {"a granted operation from an untrusted page", main_window, "https://example.com/", "window:start_drag",
       BridgeVerdict::UntrustedDocument},
      {"a command where only operations are offered", operations_only, "tamsel://localhost/home/", "quord_token",
       BridgeVerdict::CommandsNotOffered},
      {"anything in the teams window", teams_window, "https://accounts.example/teams", "quord_token",
       BridgeVerdict::UntrustedDocument},
      {"an empty prefix trusts not even an empty address", teams_window, "", "app:version",
       BridgeVerdict::UntrustedDocument},
      // A frame inside the interface (an iframe of any origin) gets nothing, not even what the
      // window grants; an untrusted page still learns only that it is untrusted.
      {"a command from a frame inside the interface", main_window, "tamsel://localhost/home/", "quord_token",
       BridgeVerdict::NotTopFrame, false},
      {"a granted operation from a frame inside the interface", main_window, "tamsel://localhost/home/",
       "window:start_drag", BridgeVerdict::NotTopFrame, false},
      {"a frame inside an untrusted page", main_window, "http://127.0.0.1:9410/", "quord_token",
       BridgeVerdict::UntrustedDocument, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In an untrusted page a frame gets UntrustedDocument, while in a trusted page it gets
    // NotTopFrame, which shows that trust is checked before the frame.
    EXPECT_EQ(bridge_verdict(c.access, BridgeCaller{c.document, c.top_frame}, c.command), c.expected);
  }
}

TEST(BridgeGate, RefusalsNameTheCommand) {
  // Verdicts that run give empty text. The three refusals a page may hit before its grants are
  // consulted share one wording, so the page cannot tell which check failed.
  const std::pair<BridgeVerdict, std::string> cases[] = {
      {BridgeVerdict::RunCommand, ""},
      {BridgeVerdict::RunOperation, ""},
      {BridgeVerdict::UntrustedDocument, "\"quord_token\" is not available to this page"},
      {BridgeVerdict::NotTopFrame, "\"quord_token\" is not available to this page"},
      {BridgeVerdict::CommandsNotOffered, "\"quord_token\" is not available to this page"},
      {BridgeVerdict::OperationNotGranted, "\"quord_token\" is not permitted in this window"},
  };
  // Only OperationNotGranted, which a trusted top frame can reach, names the window as the reason.
  for (const auto& [verdict, text] : cases) EXPECT_EQ(bridge_refusal(verdict, "quord_token"), text);
}

}  // namespace
}  // namespace webhost
