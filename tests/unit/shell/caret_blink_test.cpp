#include "shell/caret_blink_policy.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>

namespace tamsel::shell {

void PrintTo(const CaretBlinkSettings& s, std::ostream* out) {
  *out << "{blink " << s.blink << ", blink time " << s.blink_time_ms << " ms}";
}

namespace {

using namespace std::chrono_literals;

TEST(CaretBlinkLimit, FollowsTheDesktopsTimeoutAndLeavesAlonePlainOrEndlessBlinking) {
  EXPECT_EQ(caret_blink_limit(true, 10), std::optional(10'000ms));  // GNOME's setting
  EXPECT_EQ(caret_blink_limit(true, 1), std::optional(1'000ms));
  // Blinking turned off by the user: it is never switched on.
  EXPECT_EQ(caret_blink_limit(false, 10), std::nullopt);
  // GTK's largest value means no limit; nonsense means none either.
  EXPECT_EQ(caret_blink_limit(true, INT_MAX), std::nullopt);
  EXPECT_EQ(caret_blink_limit(true, 0), std::nullopt);
  EXPECT_EQ(caret_blink_limit(true, -5), std::nullopt);
}

TEST(CaretBlinkSettings, AtRestTheCaretKeepsBlinkingOnButBlinksOnlyAfterWeeks) {
  // Off would leave WebKit drawing an empty frame at every display refresh while a box has the focus.
  EXPECT_EQ(caret_blink_settings(true, 1200), (CaretBlinkSettings{.blink = true, .blink_time_ms = INT_MAX}));
  // The next input gives the desktop's own blink back.
  EXPECT_EQ(caret_blink_settings(false, 1200), (CaretBlinkSettings{.blink = true, .blink_time_ms = 1200}));
  EXPECT_EQ(caret_blink_settings(false, 500), (CaretBlinkSettings{.blink = true, .blink_time_ms = 500}));
}

}  // namespace
}  // namespace tamsel::shell
