#include "restart_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::supervisor {
namespace {

using namespace std::chrono_literals;

struct Step {
  std::chrono::seconds crash_at;  // since the first launch
  bool reset_before = false;      // the user clicked Retry just before this crash
  std::chrono::seconds pause;     // expected; 0 with give-up
  std::size_t attempt;            // expected; 0 with give-up
};

void play(const char* name, const std::vector<Step>& steps) {
  SCOPED_TRACE(name);
  RestartPolicy policy;
  const auto start = RestartPolicy::Clock::time_point{} + 1000h;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("crash " + std::to_string(i + 1) + " at " + std::to_string(step.crash_at.count()) + " s");
    if (step.reset_before) policy.reset();
    const RestartDecision decided = policy.on_crash(start + step.crash_at);
    EXPECT_EQ(decided.restart, step.attempt != 0);
    EXPECT_EQ(decided.pause, std::chrono::milliseconds(step.pause));
    EXPECT_EQ(decided.attempt, step.attempt);
  }
}

TEST(RestartPolicy, ThreeRestartsInTenMinutesWithAGrowingPause) {
  play("a daemon that keeps crashing", {{0s, false, 1s, 1}, {2s, false, 5s, 2}, {8s, false, 30s, 3}, {40s, false, 0s, 0},
                                        {100s, false, 0s, 0}});
  play("crashes spread out: each one is the first in its window",
       {{0s, false, 1s, 1}, {700s, false, 1s, 1}, {1400s, false, 1s, 1}, {2100s, false, 1s, 1}});
  // The window slides: once the first restart lies ten minutes back, one more is allowed, with
  // the pause that fits the two still counted.
  play("a sliding window", {{0s, false, 1s, 1}, {300s, false, 5s, 2}, {500s, false, 30s, 3}, {599s, false, 0s, 0},
                            {600s, false, 30s, 3}, {601s, false, 0s, 0}});
  play("Retry starts the count afresh, also after giving up",
       {{0s, false, 1s, 1}, {2s, false, 5s, 2}, {8s, false, 30s, 3}, {40s, false, 0s, 0}, {60s, true, 1s, 1},
        {62s, false, 5s, 2}});
  play("a crash the instant a window closes", {{0s, false, 1s, 1}, {600s, false, 1s, 1}});
}

TEST(RestartPolicy, SettingsShapeTheLimitAndThePauses) {
  RestartPolicy policy({.limit = 4, .window = 60s, .pauses = {10ms, 20ms}});
  const auto t = RestartPolicy::Clock::time_point{} + 1h;
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 5; ++i) pauses.push_back(policy.on_crash(t + std::chrono::seconds(i)).pause);
  // The last pause repeats; the fifth crash inside the window gives up.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{10ms, 20ms, 20ms, 20ms, 0ms}));
  RestartPolicy never({.limit = 0});
  EXPECT_FALSE(never.on_crash(t).restart);
}

}  // namespace
}  // namespace tamsel::supervisor
