#include "log.h"
#include "quord_process.h"

#include <csignal>
#include <thread>

namespace tamsel::supervisor {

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
  std::optional<ChildProcess> taken = std::move(child_);
  child_.reset();
  if (!taken) return;
  ChildProcess& child = *taken;

  // A daemon that has already ended is not stopped, and no signal goes to a pid that is no
  // longer its; the log says how it really ended, once.
  if (const auto exited = child.try_wait(); exited && *exited) {
    log_line("quord (pid=" + std::to_string(child.pid()) + ") stopped unexpectedly: " + describe_exit_for_log(**exited));
    return;
  }
  log_line("stopping quord tree (pid=" + std::to_string(child.pid()) + ")");
  // Only the daemon itself is asked to stop; what it started is its own to end.
  if (child.send_signal(SIGTERM) == 0) {
    const auto signalled = std::chrono::steady_clock::now();
    for (;;) {
      const auto exited = child.try_wait();
      if (!exited) break;
      if (*exited) {
        log_line("quord exited after SIGTERM");
        return;
      }
      if (std::chrono::steady_clock::now() - signalled >= settings_.stop_grace) break;
      std::this_thread::sleep_for(settings_.stop_poll);
    }
  }
  log_line("quord still running after SIGTERM, killing");
  // Refused for a pid that is no longer ours to signal (collected elsewhere).
  child.send_signal(SIGKILL);
  (void)child.wait();
}

void reap(QuordProcess& state) {
  try {
    state.stop_owned();
  } catch (...) {
    // Stopping runs at exit and in destructors; there is nobody left to tell.
  }
}

}  // namespace tamsel::supervisor
