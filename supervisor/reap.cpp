#include "log.h"
#include "quord_process.h"

#include <csignal>
#include <thread>

namespace tamsel::supervisor {
namespace {

// SIGTERM, up to the grace period, then SIGKILL, for our own child or a daemon we inherited
// (held by its pidfd): both answer pid, send_signal, has_ended and wait.
template <class Process>
void stop_with_grace(Process& process, const SupervisorSettings& settings) {
  log_line("stopping quord tree (pid=" + std::to_string(process.pid()) + ")");
  // Only the daemon itself is asked to stop; what it started is its own to end.
  if (process.send_signal(SIGTERM) == 0) {
    const auto signalled = std::chrono::steady_clock::now();
    for (;;) {
      const auto ended = process.has_ended();
      if (!ended) break;
      if (*ended) {
        log_line("quord exited after SIGTERM");
        return;
      }
      if (std::chrono::steady_clock::now() - signalled >= settings.stop_grace) break;
      std::this_thread::sleep_for(settings.stop_poll);
    }
  }
  log_line("quord still running after SIGTERM, killing");
  // Refused for a process that is no longer ours to signal (collected elsewhere, or ended).
  process.send_signal(SIGKILL);
  (void)process.wait();
}

}  // namespace

void QuordProcess::stop_owned() {
  if (!owned_.load()) {
    // Said once, and only when there is a daemon we use without owning it: before the first
    // cycle, after a refused listener or a failed launch there is nothing to leave running.
    if (adopted_.exchange(false)) log_line("quord is external, leaving it running");
    return;
  }
  // Taken out under the lock: two callers can never stop the same daemon twice.
  std::lock_guard guard(child_lock_);
  // Once the daemon is being stopped, a restart that has not happened yet never will.
  if (ended_ && ended_->then == Ended::Then::Restart) ended_.reset();

  if (std::optional<RecordedProcess> inherited = std::exchange(inherited_, std::nullopt)) {
    if (const auto ended = inherited->has_ended(); ended && *ended) {
      log_line("quord (pid=" + std::to_string(inherited->pid()) + ") had already stopped");
    } else {
      stop_with_grace(*inherited, settings_);
    }
    forget_ownership_locked();
    return;
  }

  std::optional<ChildProcess> taken = std::exchange(child_, std::nullopt);
  if (!taken) return;
  // A daemon that has already ended is not stopped, and no signal goes to a pid that is no
  // longer its; the log says how it really ended, once.
  if (const auto exited = taken->try_wait(); exited && *exited) {
    log_line("quord (pid=" + std::to_string(taken->pid()) + ") stopped unexpectedly: " + describe_exit_for_log(**exited));
  } else {
    stop_with_grace(*taken, settings_);
  }
  forget_ownership_locked();
}

void reap(QuordProcess& state) {
  try {
    state.stop_owned();
  } catch (...) {
    // Stopping runs at exit and in destructors; there is nobody left to tell.
  }
}

}  // namespace tamsel::supervisor
