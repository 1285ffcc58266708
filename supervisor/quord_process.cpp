#include "quord_process.h"

#include "log.h"

#include <nlohmann/json.hpp>
#include <system_error>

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

ProbeOutcome QuordProcess::probe(std::chrono::milliseconds connect_timeout) const {
  return probe_listener(connect_timeout,
                        ProbeSettings{.port = settings_.launch.port, .trusted_owner = settings_.trusted_listener_owner});
}

std::string QuordProcess::port_taken_text() const {
  const std::string port = std::to_string(settings_.launch.port);
  return "Another or older service is using port " + port +
         ". Stop that service in the app or terminal that started it, then click Retry. Tamsel cannot safely reuse "
         "it and has not stopped it.";
}

void restart_local_backend(QuordProcess& state) {
  std::lock_guard restart(state.restart_lock_);
  reap(state);
  state.owned_.exchange(false);
  const std::uint64_t generation = reset_tail(state.tail_);

  switch (state.probe(restart_probe_timeout)) {
    case ProbeOutcome::Ours: {
      std::lock_guard guard(state.launch_error_lock_);
      state.launch_error_.reset();
      break;
    }
    case ProbeOutcome::Other: {
      std::lock_guard guard(state.launch_error_lock_);
      state.launch_error_ = state.port_taken_text();
      break;
    }
    case ProbeOutcome::Free: {
      auto child = spawn_quord(state.resource_dir_, state.tail_, generation, state.settings_.launch);
      if (!child) {
        std::lock_guard guard(state.launch_error_lock_);
        state.launch_error_ = std::move(child.error());
        break;
      }
      {
        std::lock_guard guard(state.child_lock_);
        state.child_ = std::move(*child);
      }
      state.owned_.exchange(true);
      std::lock_guard guard(state.launch_error_lock_);
      state.launch_error_.reset();
      break;
    }
  }
}

BackendHealth compute_health(QuordProcess& state) {
  {
    std::lock_guard guard(state.launch_error_lock_);
    if (state.launch_error_) return {"failed", state.launch_error_, stderr_snapshot(state.tail_)};
  }
  if (!state.owned_.load()) return {"running", std::nullopt, {}};
  {
    std::lock_guard guard(state.child_lock_);
    if (!state.child_) return {"failed", "quord process is not running", stderr_snapshot(state.tail_)};
    const auto exited = state.child_->try_wait();
    if (!exited) return {"failed", "could not query quord status: " + exited.error(), stderr_snapshot(state.tail_)};
    if (*exited) return {"failed", "quord exited: " + describe_wait_status(**exited), stderr_snapshot(state.tail_)};
  }
  if (state.probe(health_probe_timeout) == ProbeOutcome::Ours) return {"running", std::nullopt, {}};
  return {"starting", std::nullopt, {}};
}

std::optional<std::filesystem::path> resolve_resource_dir() {
  std::error_code error;
  const auto executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace tamsel::supervisor
