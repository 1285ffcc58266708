#pragma once
// Children of the shell: started with a clean signal state, waited for by their own pid only
// (never by a catch-all wait that could steal another child's status), and never signalled
// once their status has been collected, since the pid may by then belong to someone else.
#include "unique_fd.h"

#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tamsel::supervisor {

// One child of this process, owned from its start to its collection. A watcher or a restart
// policy works through this object: it never holds a bare pid that could outlive the child.
class ChildProcess {
 public:
  // Adopts a child of this process that nobody else waits for.
  explicit ChildProcess(pid_t pid);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child released while still unreaped is handed to a waiter so it never stays a zombie.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Checks without blocking. Nothing while the child runs; its wait status once it has ended.
  // The status, once collected, is kept and returned by every later call.
  std::expected<std::optional<int>, std::string> try_wait();

  // Whether the child has ended, without blocking (its status is collected and kept).
  std::expected<bool, std::string> has_ended();

  // Blocks until the child has ended; returns its wait status.
  std::expected<int, std::string> wait();

  // Sends `signal_number` unless the child has been reaped or can no longer be waited for.
  // Returns the errno of a refused or failed send, 0 on success.
  int send_signal(int signal_number);
  // The same for the whole process group the child leads (one started with own_process_group).
  // The group's id cannot have been reused while its leader is unreaped.
  int signal_group(int signal_number);

  // A descriptor that becomes readable the moment the child ends (a pidfd), for an event loop
  // to wait on; reading it collects nothing, so the status stays ours to collect. Invalid when
  // the child has been collected already or the system offers no such descriptor.
  UniqueFd open_exit_fd() const;

 private:
  void release();

  pid_t pid_ = -1;
  std::optional<int> status_;
  bool lost_ = false;  // the pid is not our child any more (someone else reaped it)
};

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string describe_wait_status(int wait_status);

// The same in words for the log: "exited with status 0", "was killed by signal 9 (SIGKILL)".
std::string describe_exit_for_log(int wait_status);

struct SpawnRequest {
  std::string program;            // a path, or a name looked up in PATH when search_path is set
  std::vector<std::string> argv;  // argv[0] included
  const std::vector<std::string>* environment = nullptr;  // "NAME=value"; nullptr inherits ours
  bool search_path = false;
  bool own_process_group = false;  // the child leads a new process group
  // Descriptors to give the child, as (source fd, target fd); -1 as source opens /dev/null.
  std::vector<std::pair<int, int>> descriptors;
  // A signal the child gets when this process ends, however it ends (a crash, SIGKILL): set
  // between fork and exec, and a child whose parent ended before it was set is not started.
  // 0: none. Needs a program path (search_path is not offered with it).
  int parent_death_signal = 0;
};

// Starts a child with default signal dispositions and an empty signal mask. On failure returns
// the errno of the failed start.
std::expected<ChildProcess, int> spawn_child(const SpawnRequest& request);

// Waits for one specific pid, retrying interrupted waits. Returns the wait status or errno.
std::expected<int, int> wait_for_pid(pid_t pid);

}  // namespace tamsel::supervisor
