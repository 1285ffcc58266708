#include "log.h"
#include "quord_process.h"

#include <csignal>
#include <thread>

namespace tamsel::supervisor {

void reap(QuordProcess& state) {
  if (!state.owned_.load()) {
    log_line("quord is external, leaving it running");
    return;
  }
  std::lock_guard guard(state.child_lock_);
  std::optional<ChildProcess> taken = std::move(state.child_);
  state.child_.reset();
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
      if (std::chrono::steady_clock::now() - signalled >= state.settings_.stop_grace) break;
      std::this_thread::sleep_for(state.settings_.stop_poll);
    }
  }
  log_line("quord still running after SIGTERM, killing");
  child.send_signal(SIGKILL);
  (void)child.wait();
}

}  // namespace tamsel::supervisor
