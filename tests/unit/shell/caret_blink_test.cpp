#include "shell/caret_blink_policy.h"

#include <gtest/gtest.h>

#include <climits>

namespace tamsel::shell {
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

}  // namespace
}  // namespace tamsel::shell
