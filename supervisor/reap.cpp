#include "log.h"
#include "quord_process.h"

#include <csignal>
#include <thread>

namespace tamsel::supervisor {

void QuordProcess::stop_owned() {
  if (!owned_.load()) {
    log_line("quord is external, leaving it running");
    return;
  }
  // Taken out under the lock: two callers can never stop the same daemon twice.
  std::lock_guard guard(child_lock_);
  std::optional<ChildProcess> taken = std::move(child_);
  child_.reset();
  if (!taken) return;
  ChildProcess& child = *taken;
  log_line("stopping quord tree (pid=" + std::to_string(child.pid()) + ")");

  if (const auto exited = child.try_wait(); exited && *exited) {
    log_line("quord exited after SIGTERM");
    return;
  }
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
