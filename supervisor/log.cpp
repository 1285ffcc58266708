#include "log.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace tamsel::supervisor {

bool write_all_quietly(int fd, std::string_view bytes) {
  // Block SIGPIPE for this thread only; if the write raises one, take it off the queue
  // before unblocking, unless one was already pending for someone else to see.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending_before;
  sigpending(&pending_before);
  const bool pipe_was_pending = sigismember(&pending_before, SIGPIPE) == 1;

  bool ok = true;
  bool broken_pipe = false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      broken_pipe = errno == EPIPE;
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }

  if (broken_pipe && !pipe_was_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

void log_line(std::string_view text) {
  std::string line;
  line.reserve(shell_log_prefix.size() + text.size() + 1);
  line.append(shell_log_prefix).append(text).push_back('\n');
  write_all_quietly(STDERR_FILENO, line);
}

}  // namespace tamsel::supervisor
