#include "shell/daemon_watch.h"

#include <glib-unix.h>

#include <utility>

namespace tamsel::shell {
namespace {

using Clock = supervisor::QuordProcess::Clock;

// Where the system offers no exit descriptor, the daemon is looked at this often instead.
constexpr guint exit_poll_seconds = 1;

// Attaches `source` to `context` with `callback`, keeping one reference for the caller.
GSource* attach(GSource* source, GMainContext* context, GSourceFunc callback, gpointer data) {
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context);
  return source;
}

void destroy(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(std::exchange(source, nullptr));
}

}  // namespace

// The source callbacks; the data pointer is the DaemonWatch. Each one is one-shot: sync()
// makes whatever source the new state needs.
struct DaemonWatchSignals {
  static gboolean daemon_ended(gint, GIOCondition, gpointer data) { return exit_due(data); }

  static gboolean exit_due(gpointer data) {
    auto* self = static_cast<DaemonWatch*>(data);
    self->drop_exit_source();
    supervisor::notice_exit(self->quord_, Clock::now());
    self->sync();
    return G_SOURCE_REMOVE;
  }

  static gboolean restart_due(gpointer data) {
    auto* self = static_cast<DaemonWatch*>(data);
    self->drop_restart_source();
    supervisor::run_due_restart(self->quord_, Clock::now());
    self->sync();
    return G_SOURCE_REMOVE;
  }
};

DaemonWatch::DaemonWatch(supervisor::QuordProcess& quord)
    : quord_(quord), context_(g_main_context_ref_thread_default()) {}

DaemonWatch::~DaemonWatch() {
  stop();
  g_main_context_unref(context_);
}

void DaemonWatch::drop_exit_source() {
  destroy(exit_source_);
  exit_fd_.reset();
  watched_launch_.reset();
}

void DaemonWatch::drop_restart_source() {
  destroy(restart_source_);
  restart_at_.reset();
}

void DaemonWatch::stop() {
  stopped_ = true;
  drop_exit_source();
  drop_restart_source();
}

void DaemonWatch::sync() {
  if (stopped_) return;

  const auto launch = quord_.watched_launch();
  if (launch != watched_launch_ || (launch && !exit_source_)) {
    drop_exit_source();
    if (launch) {
      watched_launch_ = launch;
      exit_fd_ = quord_.open_exit_fd();
      GSource* source = exit_fd_ ? g_unix_fd_source_new(exit_fd_.get(), G_IO_IN)
                                 : g_timeout_source_new_seconds(exit_poll_seconds);
      // A unix-fd source calls back with the descriptor and condition; GLib types the callback
      // of every source as a GSourceFunc.
      exit_source_ = exit_fd_ ? attach(source, context_, G_SOURCE_FUNC(DaemonWatchSignals::daemon_ended), this)
                              : attach(source, context_, DaemonWatchSignals::exit_due, this);
    }
  }

  const auto due = quord_.restart_due();
  if (due != restart_at_ || (due && !restart_source_)) {
    drop_restart_source();
    if (due) {
      restart_at_ = due;
      // Rounded up: the timer must not fire before the supervisor counts the restart as due.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
      const guint ms = wait.count() > 0 ? static_cast<guint>(wait.count()) : 0;
      restart_source_ = attach(g_timeout_source_new(ms), context_, DaemonWatchSignals::restart_due, this);
    }
  }
}

}  // namespace tamsel::shell
