#pragma once
// A file descriptor with one owner: closed exactly once, when its owner lets go of it. Every
// descriptor the supervisor opens (pipes, sockets, files) lives in one of these from the moment
// it exists, so no early return can leak it into the daemon or the login shell.
#include <expected>
#include <utility>

namespace tamsel::supervisor {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Adopts `fd`; a negative value means "nothing".
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes what is held and adopts `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose ends are closed on exec: a child gets only the ends it is handed explicitly.
// Fails with the errno of pipe2.
std::expected<Pipe, int> make_pipe();

}  // namespace tamsel::supervisor
