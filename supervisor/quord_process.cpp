#include "quord_process.h"

#include "data_dir.h"
#include "log.h"

#include <nlohmann/json.hpp>

namespace tamsel::supervisor {
namespace {

// "1 s", "30 s", "10 minutes", "250 ms": durations as the log and the failure texts say them.
std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 60000 == 0 && ms >= 120000) return std::to_string(ms / 60000) + " minutes";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

std::string to_json(const BackendHealth& health) {
  nlohmann::ordered_json reply;
  reply["status"] = health.status;
  reply["error"] = health.error ? nlohmann::ordered_json(*health.error) : nlohmann::ordered_json(nullptr);
  reply["log_tail"] = health.log_tail;
  // The texts are ours and the tail is sanitised, but a reply must never fail to form.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

QuordProcess::QuordProcess(std::optional<std::filesystem::path> resource_dir)
    : resource_dir_(std::move(resource_dir)), tail_(make_tail()), restart_policy_(settings_.restarts) {}

QuordProcess::QuordProcess(std::optional<std::filesystem::path> resource_dir, TailHandle tail,
                           SupervisorSettings settings)
    : resource_dir_(std::move(resource_dir)),
      tail_(std::move(tail)),
      settings_(std::move(settings)),
      restart_policy_(settings_.restarts) {}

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

std::string QuordProcess::stopped_unexpectedly_text(int wait_status) const {
  return "Tamsel's engine stopped unexpectedly (quord exited: " + describe_wait_status(wait_status) + "). It was restarted " +
         std::to_string(settings_.restarts.limit) + " times within " + duration_text(settings_.restarts.window) +
         " and kept stopping, so Tamsel stopped restarting it. Click Retry to start it again.";
}

std::string QuordProcess::restart_count_text(std::size_t attempt) const {
  return "restart " + std::to_string(attempt) + " of " + std::to_string(settings_.restarts.limit) + " within " +
         duration_text(settings_.restarts.window);
}

void QuordProcess::record_launch_error(std::string text) {
  std::lock_guard guard(launch_error_lock_);
  launch_error_ = std::move(text);
}

std::optional<std::uint64_t> QuordProcess::watched_launch() {
  std::lock_guard guard(child_lock_);
  if (!child_) return std::nullopt;
  return launch_;
}

UniqueFd QuordProcess::open_exit_fd() {
  std::lock_guard guard(child_lock_);
  return child_ ? child_->open_exit_fd() : UniqueFd{};
}

std::optional<QuordProcess::Clock::time_point> QuordProcess::restart_due() {
  std::lock_guard guard(child_lock_);
  if (!ended_ || ended_->then != Ended::Then::Restart) return std::nullopt;
  return ended_->restart_at;
}

void QuordProcess::notice_exit_locked(Clock::time_point now) {
  if (!child_) return;
  const auto exited = child_->try_wait();
  // Still running, or it cannot be told (the health reply says so): nothing to decide yet.
  if (!exited || !*exited) return;
  Ended ended{.pid = child_->pid(), .wait_status = **exited};
  // The status is kept in `ended`; the child is gone and nothing will ever signal its pid.
  child_.reset();
  forget_ownership_locked();
  log_line("quord (pid=" + std::to_string(ended.pid) + ") stopped unexpectedly: " +
           describe_exit_for_log(ended.wait_status));

  // A daemon that never came up after a start the user is waiting for (start-up, Retry) did not
  // crash, it failed to start: restarting it would only hide its reason behind pauses.
  if (launch_kind_ == LaunchKind::Requested && answered_launch_ != launch_) {
    ended.then = Ended::Then::AwaitRetry;
    log_line("not restarting quord: it stopped before it ever answered; waiting for Retry");
  } else if (const RestartDecision decided = restart_policy_.on_crash(now); decided.restart) {
    ended.then = Ended::Then::Restart;
    ended.restart_at = now + decided.pause;
    ended.attempt = decided.attempt;
    log_line("restarting quord in " + duration_text(decided.pause) + " (" + restart_count_text(decided.attempt) + ")");
  } else {
    ended.then = Ended::Then::GiveUp;
    log_line("not restarting quord again: it was restarted " + std::to_string(settings_.restarts.limit) +
             " times within " + duration_text(settings_.restarts.window) + "; waiting for Retry");
  }
  ended_ = ended;
}

void QuordProcess::restart_cycle(LaunchKind kind) {
  stop_owned();
  owned_.exchange(false);
  adopted_.exchange(false);
  const std::uint64_t generation = reset_tail(tail_);

  const ProbeResult found = probe(restart_probe_timeout);
  switch (found.outcome) {
    case ProbeOutcome::Ours: {
      if (take_over_recorded_daemon()) return;
      // Adopted as it is: not ours to stop; the health reply only asks whether it still answers.
      log_line("found a compatible quord already listening on port " + std::to_string(settings_.launch.port) +
               "; using it as it is");
      adopted_.exchange(true);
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

  if (kind == LaunchKind::Requested) login_path_.reset();
  auto child = spawn_quord(resource_dir_, tail_, generation, settings_.launch, login_path_);
  if (!child) {
    record_launch_error(std::move(child.error()));
    return;
  }
  {
    std::lock_guard guard(child_lock_);
    child_ = std::move(*child);
    ++launch_;
    launch_kind_ = kind;
    const auto data_dir = quor_data_dir();
    if (data_dir && resource_dir_) {
      if (auto record = record_of_own_daemon(child_->pid(), *resource_dir_, *data_dir)) {
        ownership_ = Ownership{.data_dir = *data_dir, .record = std::move(*record)};
        record_ownership_locked();
      }
    }
  }
  owned_.exchange(true);
  std::lock_guard guard(launch_error_lock_);
  launch_error_.reset();
}

bool QuordProcess::take_over_recorded_daemon() {
  const auto data_dir = quor_data_dir();
  if (!data_dir || !resource_dir_) return false;
  RecordVerdict verdict = judge_ownership_record(*data_dir, *resource_dir_, settings_.launch.port);
  const std::string recorded = verdict.record ? " (pid=" + std::to_string(verdict.record->pid) + ")" : "";
  switch (verdict.kind) {
    case RecordVerdict::Kind::None:
      return false;
    case RecordVerdict::Kind::Stale:
      log_line("removed the stale ownership record of quord" + recorded + ": " + verdict.reason);
      return false;
    case RecordVerdict::Kind::NotProven:
      log_line("not taking over quord" + recorded + " from its ownership record: " + verdict.reason);
      return false;
    case RecordVerdict::Kind::Ours:
      break;
  }
  log_line("quord on port " + std::to_string(settings_.launch.port) + recorded +
           " was started by an earlier Tamsel of this installation for this data directory; stopping it at exit "
           "as our own");
  {
    std::lock_guard guard(child_lock_);
    inherited_ = std::move(verdict.daemon);
    ownership_ = Ownership{.data_dir = *data_dir, .record = std::move(*verdict.record), .settled = true};
  }
  adopted_.exchange(true);
  owned_.exchange(true);
  std::lock_guard guard(launch_error_lock_);
  launch_error_.reset();
  return true;
}

void QuordProcess::record_ownership_locked() {
  if (!ownership_ || ownership_->settled) return;
  // The daemon makes the data directory as it starts; until it has, there is nowhere to write
  // and the record waits for the daemon's first answer.
  std::error_code error;
  if (!std::filesystem::is_directory(ownership_->data_dir, error)) return;
  ownership_->settled = true;
  if (auto written = write_ownership_record(ownership_->data_dir, ownership_->record); !written) {
    log_line("could not record that this Tamsel started quord (pid=" + std::to_string(ownership_->record.pid) +
             "): " + written.error());
  }
}

void QuordProcess::forget_ownership_locked() {
  if (!ownership_) return;
  remove_ownership_record(ownership_->data_dir, ownership_->record.pid, ownership_->record.start_time);
  ownership_.reset();
}

void QuordProcess::run_due(Clock::time_point now) {
  std::lock_guard restart(restart_lock_);
  std::size_t attempt = 0;
  {
    std::lock_guard guard(child_lock_);
    if (!ended_ || ended_->then != Ended::Then::Restart || ended_->restart_at > now) return;
    attempt = ended_->attempt;
    ended_.reset();
  }
  log_line("restarting quord now (" + restart_count_text(attempt) + ")");
  restart_cycle(LaunchKind::Automatic);
}

BackendHealth QuordProcess::adopted_health() const {
  if (probe(health_probe_timeout).outcome == ProbeOutcome::Ours) return {"running", std::nullopt, {}};
  return {"failed",
          "Tamsel's engine stopped answering. It was already running when Tamsel started, so Tamsel didn't start it "
          "and can't tell why. Click Retry to start it again.",
          {}};
}

BackendHealth QuordProcess::health() {
  {
    std::lock_guard guard(launch_error_lock_);
    if (launch_error_) return {"failed", launch_error_, stderr_snapshot(tail_)};
  }
  // A daemon found running, ours to stop or not, is in health while it answers.
  if (adopted_.load()) return adopted_health();
  if (!owned_.load()) return {"running", std::nullopt, {}};  // before the first cycle: nothing in use yet
  std::uint64_t launch = 0;
  {
    std::lock_guard guard(child_lock_);
    notice_exit_locked(Clock::now());
    if (ended_) {
      switch (ended_->then) {
        case Ended::Then::Restart:
          // The pause before the restart, then the new daemon's start: one wait for the user.
          return {"starting", std::nullopt, {}};
        case Ended::Then::GiveUp:
          return {"failed", stopped_unexpectedly_text(ended_->wait_status), stderr_snapshot(tail_)};
        case Ended::Then::AwaitRetry:
          return {"failed", "quord exited: " + describe_wait_status(ended_->wait_status), stderr_snapshot(tail_)};
      }
    }
    if (!child_) return {"failed", "quord process is not running", stderr_snapshot(tail_)};
    const auto exited = child_->try_wait();
    if (!exited) return {"failed", "could not query quord status: " + exited.error(), stderr_snapshot(tail_)};
    launch = launch_;
  }
  // The child lock is released before the probe: a probe can take seconds.
  if (probe(health_probe_timeout).outcome != ProbeOutcome::Ours) return {"starting", std::nullopt, {}};
  std::lock_guard guard(child_lock_);
  if (launch_ == launch) {
    answered_launch_ = launch;
    record_ownership_locked();
  }
  return {"running", std::nullopt, {}};
}

void restart_local_backend(QuordProcess& state) {
  // A cycle ends in the state, never in the caller's lap: even running out of memory or threads
  // becomes the failure the interface shows.
  try {
    std::lock_guard restart(state.restart_lock_);
    {
      // Asked for by the user (or start-up): whatever crashed before, the count starts afresh.
      std::lock_guard guard(state.child_lock_);
      state.restart_policy_.reset();
      state.ended_.reset();
    }
    state.restart_cycle(QuordProcess::LaunchKind::Requested);
  } catch (const std::exception& e) {
    try {
      state.record_launch_error(std::string("Tamsel couldn't restart quord: ") + e.what());
    } catch (...) {
    }
  }
}

void notice_exit(QuordProcess& state, QuordProcess::Clock::time_point now) {
  try {
    std::lock_guard guard(state.child_lock_);
    state.notice_exit_locked(now);
  } catch (...) {
    // Logging ran out of memory; the next health query notices again.
  }
}

void run_due_restart(QuordProcess& state, QuordProcess::Clock::time_point now) {
  try {
    state.run_due(now);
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
