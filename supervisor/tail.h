#pragma once
// The daemon's error output: every line is relayed to the shell's own standard error and the
// most recent ones are kept for the health reply, which shows them when the daemon fails.
#include "unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace tamsel::supervisor {

inline constexpr std::size_t tail_capacity = 50;
// A daemon that writes one endless line must not grow the shell without bound: a kept line is
// cut at this many bytes and the rest of it, up to its line break, is dropped.
inline constexpr std::size_t tail_line_limit = 64 * 1024;

struct TailInner {
  std::mutex lock;
  std::deque<std::string> lines;  // oldest first, at most tail_capacity
  std::uint64_t generation = 0;   // the launch cycle the lines belong to
};

using TailHandle = std::shared_ptr<TailInner>;

TailHandle make_tail();

// The kept lines, oldest first.
std::vector<std::string> stderr_snapshot(const TailHandle& tail);

// Starts a new launch cycle: bumps the generation, forgets the lines, returns the generation.
std::uint64_t reset_tail(const TailHandle& tail);

// The relay loop over the read end of a daemon's error pipe, which it owns and closes when it
// returns at end of stream. Lines go to `relay_fd` prefixed "[quord] " and, while the tail
// still belongs to `generation`, into the tail.
void pump_stderr(UniqueFd pipe, TailHandle tail, std::uint64_t generation, int relay_fd = STDERR_FILENO);

}  // namespace tamsel::supervisor
