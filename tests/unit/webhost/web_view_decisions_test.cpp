/*
 * Checks the decisions behind the web view's handlers, without a live view. decide_policy maps a
 * request kind, a URI and a hook to an answer and a report flag. classify_load_failure tells a
 * content-filter stop from other failures. MainFrameLoads follows a sequence of load events and
 * says when a main-frame load finished and which URI it committed.
 */
#include "webhost/web_view_decisions.h"

#include <gtest/gtest.h>

#include <vector>

namespace webhost {
namespace {

TEST(DecidePolicy, NavigationsGoWhereTheHookSaysAndNoWindowIsEverOpened) {
  std::vector<std::string> asked;
  // Records every URI it is asked about, so each case can check whether the hook was consulted at
  // all.
  const NavigationHook only_home = [&](const std::string& uri) {
    asked.push_back(uri);
    return uri == "app://home/";
  };
  struct Case {
    const char* name;
    PolicyRequest request;
    std::string uri;
    // Held by reference, which works because only_home and none outlive the case list.
    const NavigationHook& hook;
    PolicyDecision expected;
    std::vector<std::string> asked;
  };
  const NavigationHook none;
  const std::vector<Case> cases = {
      {"allowed navigation", PolicyRequest::Navigation, "app://home/", only_home, {PolicyAnswer::Use, false},
       {"app://home/"}},
      {"refused navigation", PolicyRequest::Navigation, "https://example.com/", only_home,
       {PolicyAnswer::Ignore, false}, {"https://example.com/"}},
      {"no hook allows", PolicyRequest::Navigation, "https://example.com/", none, {PolicyAnswer::Use, false}, {}},
      // The navigation hook is not asked: a new window is refused and reported whatever it says.
      {"new window", PolicyRequest::NewWindow, "app://home/", only_home, {PolicyAnswer::Ignore, true}, {}},
      {"response", PolicyRequest::Response, "app://home/", only_home, {PolicyAnswer::LeaveToWebKit, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    EXPECT_EQ(decide_policy(c.request, c.uri, c.hook), c.expected);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(LoadFailure, OnlyAContentFilterStopKeepsThePage) {
  // Only this code within WebKit's policy error domain counts as a content-filter stop; the same
  // number from the network domain does not.
  constexpr int content_filter_code = 104;
  struct Case {
    const char* name;
    GQuark domain;
    int code;
    LoadFailure expected;
  };
  const std::vector<Case> cases = {
      {"stopped by the content filter", WEBKIT_POLICY_ERROR, content_filter_code, LoadFailure::BlockedByContentFilter},
      {"another policy error", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       LoadFailure::ShowErrorPage},
      {"the same code from the network", WEBKIT_NETWORK_ERROR, content_filter_code, LoadFailure::ShowErrorPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GError error{c.domain, c.code, const_cast<char*>("failed")};
    EXPECT_EQ(classify_load_failure(&error), c.expected);
  }
  // A null error falls back to showing the error page.
  EXPECT_EQ(classify_load_failure(nullptr), LoadFailure::ShowErrorPage);
}

TEST(MainFrameLoads, AWindowIsLoadedOnlyByALoadThatDidNotFailAndTrustsOnlyWhatItCommitted) {
  MainFrameLoads loads;
  EXPECT_EQ(loads.committed_uri(), "");

  // Only FINISHED can return true; committed_uri changes at COMMITTED, never at STARTED or
  // REDIRECTED.
  EXPECT_FALSE(loads.on_load_event(WEBKIT_LOAD_STARTED, "app://home/"));
  EXPECT_FALSE(loads.on_load_event(WEBKIT_LOAD_COMMITTED, "app://home/"));
  EXPECT_TRUE(loads.on_load_event(WEBKIT_LOAD_FINISHED, "app://home/"));
  EXPECT_EQ(loads.committed_uri(), "app://home/");

  // A load that is under way, redirected and then fails leaves the document it would have
  // replaced in place, and does not count as loaded.
  EXPECT_FALSE(loads.on_load_event(WEBKIT_LOAD_STARTED, "http://127.0.0.1:9410/"));
  EXPECT_FALSE(loads.on_load_event(WEBKIT_LOAD_REDIRECTED, "http://127.0.0.1:9410/next"));
  EXPECT_EQ(loads.committed_uri(), "app://home/");
  // Marks the load under way as failed, so its FINISHED event returns false.
  loads.on_load_failed();
  EXPECT_FALSE(loads.on_load_event(WEBKIT_LOAD_FINISHED, "http://127.0.0.1:9410/next"));

  // The next load starts afresh.
  EXPECT_FALSE(loads.on_load_event(WEBKIT_LOAD_STARTED, "http://127.0.0.1:9410/"));
  EXPECT_FALSE(loads.on_load_event(WEBKIT_LOAD_COMMITTED, "http://127.0.0.1:9410/"));
  // The failure from the previous load does not carry over, so this load commits and finishes
  // normally.
  EXPECT_EQ(loads.committed_uri(), "http://127.0.0.1:9410/");
  EXPECT_TRUE(loads.on_load_event(WEBKIT_LOAD_FINISHED, "http://127.0.0.1:9410/"));
}

}  // namespace
}  // namespace webhost
