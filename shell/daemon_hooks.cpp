#include "shell/daemon_hooks.h"

namespace tamsel::shell {

void start_daemon(ShellState& state) {
  auto process = std::make_unique<supervisor::QuordProcess>(supervisor::resolve_resource_dir());
  // Whatever the cycle finds is recorded in the state; it never stops start-up.
  supervisor::restart_local_backend(*process);
  state.quord = std::move(process);
  state.daemon_watch = std::make_unique<DaemonWatch>(*state.quord);
  state.daemon_watch->sync();
}

void daemon_state_changed(ShellState& state) {
  if (state.daemon_watch) state.daemon_watch->sync();
}

void on_run_event(ShellState& state, webhost::RunEvent event) {
  switch (event) {
    case webhost::RunEvent::ExitRequested:
    case webhost::RunEvent::Exit:
      // Nothing restarts once the application is on its way out.
      if (state.daemon_watch) state.daemon_watch->stop();
      if (state.quord) supervisor::reap(*state.quord);
      break;
  }
}

}  // namespace tamsel::shell
