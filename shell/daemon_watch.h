#pragma once
// The event loop's side of supervising the daemon: it wakes when the daemon the shell owns
// ends (a child watch on its exit descriptor, not a poll) and when a restart's pause is over,
// and hands both to the supervisor, which decides. The supervisor knows nothing of GLib; this
// knows nothing of how decisions are made.
#include "supervisor/supervisor.h"

#include <glib.h>

#include <cstdint>
#include <optional>

namespace tamsel::shell {

class DaemonWatch {
 public:
  // Sources go to the thread-default main context of the caller (the UI thread's loop).
  explicit DaemonWatch(supervisor::QuordProcess& quord);
  ~DaemonWatch();
  DaemonWatch(const DaemonWatch&) = delete;
  DaemonWatch& operator=(const DaemonWatch&) = delete;

  // Makes the sources match the supervisor's state: a watch on the daemon it owns, a timer for
  // a restart it has scheduled. Called after everything that may change that state.
  void sync();
  // From now on nothing is watched and nothing restarted (the application is exiting).
  void stop();

 private:
  friend struct DaemonWatchSignals;  // the source callbacks, in daemon_watch.cpp
  void drop_exit_source();
  void drop_restart_source();

  supervisor::QuordProcess& quord_;
  GMainContext* context_ = nullptr;  // one reference
  bool stopped_ = false;
  GSource* exit_source_ = nullptr;  // one reference
  std::optional<std::uint64_t> watched_launch_;
  supervisor::UniqueFd exit_fd_;
  GSource* restart_source_ = nullptr;  // one reference
  std::optional<supervisor::QuordProcess::Clock::time_point> restart_at_;
};

}  // namespace tamsel::shell
