/*
 * Tests UniqueFd ownership: moves hand the descriptor over, move assignment closes what the target
 * held before, reset closes and empties, and both ends from make_pipe are close-on-exec.
 */
#include "supervisor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tamsel::supervisor {
namespace {

// F_GETFD fails only on a descriptor that is not open, so it checks openness without changing
// anything.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int fresh_fd() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesExactlyWhatItOwnsWhenItLetsGo) {
  const int a = fresh_fd();
  const int b = fresh_fd();
  {
    UniqueFd first(a);
    UniqueFd moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), a);
    {
      UniqueFd other(b);
      other = std::move(moved);  // closes b, takes a
      EXPECT_FALSE(is_open(b));
      EXPECT_TRUE(is_open(a));
    }
    // The moved-from owners close nothing: a was closed once, by `other`.
    EXPECT_FALSE(is_open(a));
  }
  const int c = fresh_fd();
  UniqueFd owner(c);
  // After reset the owner is empty, so its destructor has nothing left to close.
  owner.reset();
  EXPECT_FALSE(owner);
  EXPECT_FALSE(is_open(c));
}

TEST(UniqueFd, PipesAreClosedOnExec) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.has_value());
  // Both ends are checked so that a program started by exec inherits neither.
  for (int fd : {pipe->read.get(), pipe->write.get()}) EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const char byte = 'x';
  ASSERT_EQ(::write(pipe->write.get(), &byte, 1), 1);
  char got = 0;
  EXPECT_EQ(::read(pipe->read.get(), &got, 1), 1);
  EXPECT_EQ(got, 'x');
}

}  // namespace
}  // namespace tamsel::supervisor
