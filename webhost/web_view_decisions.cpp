#include "webhost/web_view_decisions.h"

namespace webhost {
namespace {

// WebKit's code for a load that a content filter stopped; it has no public name.
constexpr int blocked_by_content_filter = 104;

}  // namespace

PolicyDecision decide_policy(PolicyRequest request, const std::string& uri, const NavigationHook& navigation) {
  switch (request) {
    case PolicyRequest::Response:
      return {};
    case PolicyRequest::NewWindow:
      return {PolicyAnswer::Ignore, true};
    case PolicyRequest::Navigation:
      break;
  }
  const bool allowed = !navigation || navigation(uri);
  return {allowed ? PolicyAnswer::Use : PolicyAnswer::Ignore, false};
}

LoadFailure classify_load_failure(const GError* error) {
  if (error && error->domain == WEBKIT_POLICY_ERROR && error->code == blocked_by_content_filter) {
    return LoadFailure::BlockedByContentFilter;
  }
  return LoadFailure::ShowErrorPage;
}

bool MainFrameLoads::on_load_event(WebKitLoadEvent event, std::string_view uri) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      failed_ = false;
      return false;
    case WEBKIT_LOAD_COMMITTED:
      // Only here does the window's document change; an address that changes at any other
      // moment (a redirect in flight, an in-page history change) keeps the document.
      committed_uri_ = std::string(uri);
      return false;
    case WEBKIT_LOAD_FINISHED:
      return !failed_;
    default:
      return false;
  }
}

}  // namespace webhost
