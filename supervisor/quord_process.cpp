#include "quord_process.h"

#include "log.h"

#include <nlohmann/json.hpp>

namespace tamsel::supervisor {

std::string to_json(const BackendHealth& health) {
  nlohmann::ordered_json reply;
  reply["status"] = health.status;
  reply["error"] = health.error ? nlohmann::ordered_json(*health.error) : nlohmann::ordered_json(nullptr);
  reply["log_tail"] = health.log_tail;
  // The texts are ours and the tail is sanitised, but a reply must never fail to form.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

QuordProcess::QuordProcess(std::optional<std::filesystem::path> resource_dir)
    : QuordProcess(std::move(resource_dir), make_tail()) {}

QuordProcess::QuordProcess(std::optional<std::filesystem::path> resource_dir, TailHandle tail,
                           SupervisorSettings settings)
    : resource_dir_(std::move(resource_dir)), tail_(std::move(tail)), settings_(std::move(settings)) {}

QuordProcess::~QuordProcess() { reap(*this); }

ProbeResult QuordProcess::probe(std::chrono::milliseconds connect_timeout) const {
  return probe_listener(connect_timeout,
                        ProbeSettings{.port = settings_.launch.port, .trusted_owner = settings_.trusted_listener_owner});
}

std::string QuordProcess::port_taken_text() const {
  const std::string port = std::to_string(settings_.launch.port);
  return "Another or older service is using port " + port +
         ". Stop that service in the app or terminal that started it, then click Retry. Tamsel cannot safely reuse "
         "it and has not stopped it.";
}

void QuordProcess::record_launch_error(std::string text) {
  std::lock_guard guard(launch_error_lock_);
  launch_error_ = std::move(text);
}

void QuordProcess::restart_cycle() {
  std::lock_guard restart(restart_lock_);
  stop_owned();
  owned_.exchange(false);
  const std::uint64_t generation = reset_tail(tail_);

  const ProbeResult found = probe(restart_probe_timeout);
  switch (found.outcome) {
    case ProbeOutcome::Ours: {
      // Adopted as it is: not ours to report on or to stop.
      std::lock_guard guard(launch_error_lock_);
      launch_error_.reset();
      return;
    }
    case ProbeOutcome::Other:
      // The user sees one text for every case; the log keeps which case it was.
      log_line("not adopting the listener on port " + std::to_string(settings_.launch.port) + ": " + found.reason);
      record_launch_error(port_taken_text());
      return;
    case ProbeOutcome::Free:
      break;
  }

  auto child = spawn_quord(resource_dir_, tail_, generation, settings_.launch);
  if (!child) {
    record_launch_error(std::move(child.error()));
    return;
  }
  {
    std::lock_guard guard(child_lock_);
    child_ = std::move(*child);
  }
  owned_.exchange(true);
  std::lock_guard guard(launch_error_lock_);
  launch_error_.reset();
}

BackendHealth QuordProcess::health() {
  {
    std::lock_guard guard(launch_error_lock_);
    if (launch_error_) return {"failed", launch_error_, stderr_snapshot(tail_)};
  }
  if (!owned_.load()) return {"running", std::nullopt, {}};
  {
    std::lock_guard guard(child_lock_);
    if (!child_) return {"failed", "quord process is not running", stderr_snapshot(tail_)};
    const auto exited = child_->try_wait();
    if (!exited) return {"failed", "could not query quord status: " + exited.error(), stderr_snapshot(tail_)};
    if (*exited) return {"failed", "quord exited: " + describe_wait_status(**exited), stderr_snapshot(tail_)};
  }
  // The child lock is released before the probe: a probe can take seconds.
  if (probe(health_probe_timeout).outcome == ProbeOutcome::Ours) return {"running", std::nullopt, {}};
  return {"starting", std::nullopt, {}};
}

void restart_local_backend(QuordProcess& state) {
  // A cycle ends in the state, never in the caller's lap: even running out of memory or threads
  // becomes the failure the interface shows.
  try {
    state.restart_cycle();
  } catch (const std::exception& e) {
    try {
      state.record_launch_error(std::string("Tamsel couldn't restart quord: ") + e.what());
    } catch (...) {
    }
  }
}

BackendHealth compute_health(QuordProcess& state) {
  try {
    return state.health();
  } catch (const std::exception& e) {
    return {"failed", std::string("could not query quord status: ") + e.what(), {}};
  }
}

}  // namespace tamsel::supervisor
