#pragma once
// When a daemon the shell owns stops on its own, whether and when to start it again: a few
// restarts with a growing pause, then no more until the user asks. Pure state with the time
// passed in, so that every decision is tested without waiting.
#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

namespace tamsel::supervisor {

struct RestartPolicySettings {
  // At most this many restarts within `window`; the next crash inside it gives up.
  std::size_t limit = 3;
  std::chrono::milliseconds window = std::chrono::minutes(10);
  // The pause before the first, second, third... restart within the window; the last one
  // repeats should the limit be higher than the list is long.
  std::vector<std::chrono::milliseconds> pauses = {std::chrono::seconds(1), std::chrono::seconds(5),
                                                   std::chrono::seconds(30)};
};

struct RestartDecision {
  bool restart = false;
  std::chrono::milliseconds pause{0};  // before the restart; 0 when giving up
  std::size_t attempt = 0;             // 1 for the first restart within the window; 0 when giving up
};

class RestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RestartPolicy(RestartPolicySettings settings = {});

  // The daemon stopped unexpectedly at `now`: restart it after a pause, or give up.
  RestartDecision on_crash(Clock::time_point now);
  // The user asked for a restart: the count starts afresh.
  void reset();

  const RestartPolicySettings& settings() const { return settings_; }

 private:
  RestartPolicySettings settings_;
  std::deque<Clock::time_point> restarts_;  // crashes that were answered with a restart, oldest first
};

}  // namespace tamsel::supervisor
