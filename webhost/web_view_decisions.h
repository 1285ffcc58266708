#pragma once
// What a window decides when its web view asks or reports something, as plain functions the
// signal handlers carry out: which policy requests reach the window's hooks, what a failed load
// means, and which document the window has committed to.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace webhost {

// Every navigation the page starts, in any frame: allow it or not. Unset allows.
using NavigationHook = std::function<bool(const std::string& uri)>;

enum class PolicyRequest {
  Navigation,  // a frame is about to load an address
  NewWindow,   // a link with a target, or a script's window.open
  Response,    // what to do with a response that has arrived
};

enum class PolicyAnswer {
  LeaveToWebKit,  // WebKit's own handling (showing or downloading a response)
  Use,
  Ignore,
};

struct PolicyDecision {
  PolicyAnswer answer = PolicyAnswer::LeaveToWebKit;
  bool report_new_window = false;  // hand the address to the window's new-window hook
  bool operator==(const PolicyDecision&) const = default;
};

// The host never opens a window of its own accord; navigations go where the hook lets them.
PolicyDecision decide_policy(PolicyRequest request, const std::string& uri, const NavigationHook& navigation);

enum class LoadFailure {
  BlockedByContentFilter,  // the page that asked stays and the window's hook hears of it
  ShowErrorPage,           // WebKit's own error page replaces the document
};

LoadFailure classify_load_failure(const GError* error);

// The main frame's loads as the window follows them: the document it has committed to, which
// the bridge trusts by, and whether a load that ends is one that succeeded.
class MainFrameLoads {
 public:
  // The web view's load-changed event with its address at that moment. True when the event
  // ends a load that did not fail: the one moment a window counts as loaded.
  bool on_load_event(WebKitLoadEvent event, std::string_view uri);
  void on_load_failed() { failed_ = true; }
  const std::string& committed_uri() const { return committed_uri_; }

 private:
  std::string committed_uri_;
  bool failed_ = false;
};

}  // namespace webhost
