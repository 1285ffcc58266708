#include "tail.h"

#include "log.h"
#include "text.h"

#include <cerrno>
#include <string_view>

namespace tamsel::supervisor {
namespace {

void deliver(std::string_view raw_line, const TailHandle& tail, std::uint64_t generation, int relay_fd) {
  // A daemon that logs a socket address or a request header must not put its token in our log
  // or in the tail the interface shows.
  const std::string line = redact_secrets(raw_line);
  std::string relayed;
  relayed.reserve(quord_log_prefix.size() + line.size() + 1);
  relayed.append(quord_log_prefix).append(line).push_back('\n');
  // The shell's standard error may be gone (a closed terminal): keep draining regardless, so
  // the daemon never blocks on a full pipe.
  write_all_quietly(relay_fd, relayed);

  // The tail travels to the interface as JSON, so it holds text only.
  std::string kept = utf8_lossy(line);
  std::lock_guard guard(tail->lock);
  if (tail->generation != generation) return;
  tail->lines.push_back(std::move(kept));
  while (tail->lines.size() > tail_capacity) tail->lines.pop_front();
}

}  // namespace

TailHandle make_tail() { return std::make_shared<TailInner>(); }

std::vector<std::string> stderr_snapshot(const TailHandle& tail) {
  std::lock_guard guard(tail->lock);
  return {tail->lines.begin(), tail->lines.end()};
}

std::uint64_t reset_tail(const TailHandle& tail) {
  std::lock_guard guard(tail->lock);
  tail->generation += 1;
  tail->lines.clear();
  return tail->generation;
}

void pump_stderr(UniqueFd pipe, TailHandle tail, std::uint64_t generation, int relay_fd) {
  char buffer[8 * 1024];
  std::string line;
  bool overlong = false;  // the current line passed the limit; skip to its end

  const auto finish_line = [&] {
    // Only a "\r" directly before the "\n" is part of the terminator; a cut line has none.
    if (!overlong && !line.empty() && line.back() == '\r') line.pop_back();
    deliver(line, tail, generation, relay_fd);
    line.clear();
    overlong = false;
  };

  for (;;) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const auto newline = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, newline);
      if (!overlong) {
        const std::size_t room = tail_line_limit - line.size();
        if (piece.size() > room) {
          line.append(piece.substr(0, room));
          overlong = true;
        } else {
          line.append(piece);
        }
      }
      if (newline == std::string_view::npos) break;
      finish_line();
      chunk.remove_prefix(newline + 1);
    }
  }
  if (!line.empty() || overlong) {
    deliver(line, tail, generation, relay_fd);
  }
}

}  // namespace tamsel::supervisor
