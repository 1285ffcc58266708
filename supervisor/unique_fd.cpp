#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tamsel::supervisor {

void UniqueFd::reset(int fd) {
  // Not retried on EINTR: on Linux the descriptor is gone either way, and a second close could
  // hit a descriptor another thread has just been given.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace tamsel::supervisor
