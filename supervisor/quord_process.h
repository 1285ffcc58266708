#pragma once
// The shell's only managed state: which daemon is in use, whether the shell started it, why the
// last attempt to get one failed, and how a daemon of ours that stopped on its own is brought
// back. The state waits for nothing itself: the shell's event loop watches the daemon and the
// restart pause, and calls notice_exit and run_due_restart when they say so.
#include "child_process.h"
#include "launch.h"
#include "ownership.h"
#include "probe.h"
#include "recorded_process.h"
#include "restart_policy.h"
#include "tail.h"
#include "unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::supervisor {

struct BackendHealth {
  std::string status;  // "running", "starting" or "failed"
  std::optional<std::string> error;
  std::vector<std::string> log_tail;
};

// {"status":...,"error":...|null,"log_tail":[...]}, in that order, without white space.
std::string to_json(const BackendHealth& health);

inline constexpr std::chrono::milliseconds stop_grace_period{8000};
inline constexpr std::chrono::milliseconds stop_poll_interval{100};
inline constexpr std::chrono::milliseconds restart_probe_timeout{5000};
inline constexpr std::chrono::milliseconds health_probe_timeout{500};

struct SupervisorSettings {
  LaunchSettings launch;
  std::optional<uid_t> trusted_listener_owner;  // nothing: the shell's own user
  std::chrono::milliseconds stop_grace = stop_grace_period;
  std::chrono::milliseconds stop_poll = stop_poll_interval;
  RestartPolicySettings restarts;
};

class QuordProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit QuordProcess(std::optional<std::filesystem::path> resource_dir);
  QuordProcess(std::optional<std::filesystem::path> resource_dir, TailHandle tail, SupervisorSettings settings = {});
  // Stops an owned daemon before the state goes away.
  ~QuordProcess();
  QuordProcess(const QuordProcess&) = delete;
  QuordProcess& operator=(const QuordProcess&) = delete;

  // True when the daemon in use is this shell's to stop: it started it in the last restart
  // cycle, or an earlier shell of this installation did and its ownership record proves it.
  bool owned() const { return owned_.load(); }
  const std::optional<std::filesystem::path>& resource_dir() const { return resource_dir_; }
  const TailHandle& tail() const { return tail_; }

  // For the event loop that watches the daemon (the state itself waits for nothing):
  // The launch number of the owned daemon not yet seen to end; nothing when there is none.
  std::optional<std::uint64_t> watched_launch();
  // A descriptor that becomes readable when that daemon ends; invalid where the system has
  // none (then the watcher asks notice_exit now and then instead).
  UniqueFd open_exit_fd();
  // When the restart after an unexpected stop is due; nothing when none is pending.
  std::optional<Clock::time_point> restart_due();

 private:
  friend void restart_local_backend(QuordProcess& state);
  friend BackendHealth compute_health(QuordProcess& state);
  friend void reap(QuordProcess& state);
  friend void notice_exit(QuordProcess& state, Clock::time_point now);
  friend void run_due_restart(QuordProcess& state, Clock::time_point now);

  enum class LaunchKind { Requested, Automatic };

  // The owned daemon stopped without being asked to, and what follows from that.
  struct Ended {
    pid_t pid = -1;
    int wait_status = 0;
    enum class Then { Restart, GiveUp, AwaitRetry } then = Then::AwaitRetry;
    Clock::time_point restart_at{};  // for Restart
    std::size_t attempt = 0;         // for Restart: the how-manyth restart within the window
  };

  // The ownership record of the daemon this shell is to stop, and where it goes.
  struct Ownership {
    std::filesystem::path data_dir;
    OwnershipRecord record;
    bool settled = false;  // written, or given up on
  };

  void restart_cycle(LaunchKind kind);
  bool take_over_recorded_daemon();
  void record_ownership_locked();
  void forget_ownership_locked();
  void run_due(Clock::time_point now);
  BackendHealth health();
  BackendHealth adopted_health() const;
  void stop_owned();
  void notice_exit_locked(Clock::time_point now);
  std::string stopped_unexpectedly_text(int wait_status) const;
  std::string restart_count_text(std::size_t attempt) const;
  void record_launch_error(std::string text);
  ProbeResult probe(std::chrono::milliseconds connect_timeout) const;
  std::string port_taken_text() const;

  const std::optional<std::filesystem::path> resource_dir_;
  const TailHandle tail_;
  const SupervisorSettings settings_;
  std::mutex restart_lock_;
  // The PATH the login shell gave the last launch that asked it (guarded by restart_lock_). A
  // restart after a crash runs on the UI thread and reuses it rather than wait on the login
  // shell again; start-up and Retry ask afresh.
  std::optional<std::string> login_path_;
  std::mutex launch_error_lock_;
  std::optional<std::string> launch_error_;
  // Guards the child and everything about it: how it came to be, whether it answered, how it
  // ended, and the restarts that followed.
  std::mutex child_lock_;
  std::optional<ChildProcess> child_;
  std::uint64_t launch_ = 0;            // counts launches; the current one belongs to child_
  LaunchKind launch_kind_ = LaunchKind::Requested;
  std::uint64_t answered_launch_ = 0;   // the latest launch that answered the identity probe
  std::optional<Ended> ended_;
  // A daemon an earlier shell of this installation started and left running: not our child,
  // but ours to stop as if it were, held by its pidfd.
  std::optional<RecordedProcess> inherited_;
  std::optional<Ownership> ownership_;
  RestartPolicy restart_policy_;
  std::atomic<bool> owned_{false};
  // A daemon we found running (an external one, or one we inherited): its health is whether it
  // answers. An external one is left running, and said so once.
  std::atomic<bool> adopted_{false};
};

// One restart cycle: stop our daemon, then adopt, refuse or launch whatever the port offers.
void restart_local_backend(QuordProcess& state);

// The health reply; changes nothing except noticing that the owned daemon has ended.
BackendHealth compute_health(QuordProcess& state);

// Looks at the owned daemon: once it has ended without being asked to, logs how it ended and
// decides whether it is restarted (after a pause) or left for the user's Retry.
void notice_exit(QuordProcess& state, QuordProcess::Clock::time_point now);

// Runs the restart that notice_exit decided on, once it is due; otherwise does nothing.
void run_due_restart(QuordProcess& state, QuordProcess::Clock::time_point now);

// Stops the owned daemon: SIGTERM, up to the grace period, then SIGKILL. Leaves an adopted
// daemon running.
void reap(QuordProcess& state);

// The folder holding the running executable, symbolic links resolved.
std::optional<std::filesystem::path> resolve_resource_dir();

}  // namespace tamsel::supervisor
