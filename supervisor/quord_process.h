#pragma once
// The shell's only managed state: which daemon is in use, whether the shell started it, and why
// the last attempt to get one failed.
#include "child_process.h"
#include "launch.h"
#include "probe.h"
#include "tail.h"

#include <atomic>
#include <chrono>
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
};

class QuordProcess {
 public:
  explicit QuordProcess(std::optional<std::filesystem::path> resource_dir);
  QuordProcess(std::optional<std::filesystem::path> resource_dir, TailHandle tail, SupervisorSettings settings = {});
  // Stops an owned daemon before the state goes away.
  ~QuordProcess();
  QuordProcess(const QuordProcess&) = delete;
  QuordProcess& operator=(const QuordProcess&) = delete;

  // True when the daemon in use was started by this shell in the last restart cycle.
  bool owned() const { return owned_.load(); }
  const std::optional<std::filesystem::path>& resource_dir() const { return resource_dir_; }
  const TailHandle& tail() const { return tail_; }

 private:
  friend void restart_local_backend(QuordProcess& state);
  friend BackendHealth compute_health(QuordProcess& state);
  friend void reap(QuordProcess& state);

  void restart_cycle();
  BackendHealth health();
  void stop_owned();
  void record_launch_error(std::string text);
  ProbeResult probe(std::chrono::milliseconds connect_timeout) const;
  std::string port_taken_text() const;

  const std::optional<std::filesystem::path> resource_dir_;
  const TailHandle tail_;
  const SupervisorSettings settings_;
  std::mutex restart_lock_;
  std::mutex launch_error_lock_;
  std::optional<std::string> launch_error_;
  std::mutex child_lock_;
  std::optional<ChildProcess> child_;
  std::atomic<bool> owned_{false};
};

// One restart cycle: stop our daemon, then adopt, refuse or launch whatever the port offers.
void restart_local_backend(QuordProcess& state);

// The health reply; changes nothing except collecting an exited daemon's status.
BackendHealth compute_health(QuordProcess& state);

// Stops the owned daemon: SIGTERM, up to the grace period, then SIGKILL. Leaves an adopted
// daemon running.
void reap(QuordProcess& state);

// The folder holding the running executable, symbolic links resolved.
std::optional<std::filesystem::path> resolve_resource_dir();

}  // namespace tamsel::supervisor
