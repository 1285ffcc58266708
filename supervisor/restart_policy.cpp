#include "restart_policy.h"

#include <algorithm>

namespace tamsel::supervisor {

RestartPolicy::RestartPolicy(RestartPolicySettings settings) : settings_(std::move(settings)) {}

RestartDecision RestartPolicy::on_crash(Clock::time_point now) {
  // Restarts that lie a whole window back no longer count: a daemon that stayed up that long
  // earns its quick restart again.
  while (!restarts_.empty() && now - restarts_.front() >= settings_.window) restarts_.pop_front();
  if (restarts_.size() >= settings_.limit || settings_.pauses.empty()) return {};
  const std::size_t index = std::min(restarts_.size(), settings_.pauses.size() - 1);
  restarts_.push_back(now);
  return {.restart = true, .pause = settings_.pauses[index], .attempt = restarts_.size()};
}

void RestartPolicy::reset() { restarts_.clear(); }

}  // namespace tamsel::supervisor
