#pragma once
// Processes known by more than their pid. A pid alone names whichever process has it now: once
// the process it named has ended, the system hands it to the next one. A process that is not
// our child is therefore known by its pid and its start time, checked while a pidfd holds it,
// and it is signalled only through that pidfd, which can never reach another process.
#include "unique_fd.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tamsel::supervisor {

// What tells one process apart from every other that had or will have its pid.
struct ProcessStamp {
  std::uint64_t start_time = 0;  // clock ticks since the computer started (/proc/<pid>/stat)
  uid_t uid = 0;                 // the user it runs as
};

// The stamp of a running process (a zombie included); nothing when there is no such process.
std::optional<ProcessStamp> read_process_stamp(pid_t pid);

// The start time in the text of /proc/<pid>/stat (its 22nd field; the name before it may hold
// spaces and parentheses); nothing when the text is not such a line.
std::optional<std::uint64_t> start_time_from_stat(std::string_view stat);

// This boot of the computer: start times count from it, so they mean nothing across boots.
std::optional<std::string> read_boot_id();

// Whether `pid` holds the socket with this inode (one of its descriptors is that socket).
bool holds_socket(pid_t pid, unsigned long inode);

// A process that is not our child, held by a pidfd once it is proven to be the recorded one.
class RecordedProcess {
 public:
  struct Refusal {
    bool gone = false;  // the recorded process has ended (its pid may now be someone else's)
    std::string reason;
  };

  // Holds `pid` when it runs as this user and started at `start_time`.
  static std::expected<RecordedProcess, Refusal> hold(pid_t pid, std::uint64_t start_time);

  pid_t pid() const { return pid_; }
  // Returns the errno of a failed send, 0 on success.
  int send_signal(int signal_number);
  // Without waiting: whether it has ended, or why that cannot be told.
  std::expected<bool, std::string> has_ended() const;
  // Waits until it has ended (its exit status is its parent's to collect, not ours).
  void wait() const;

 private:
  RecordedProcess(UniqueFd pidfd, pid_t pid) : pidfd_(std::move(pidfd)), pid_(pid) {}
  UniqueFd pidfd_;
  pid_t pid_ = -1;
};

}  // namespace tamsel::supervisor
