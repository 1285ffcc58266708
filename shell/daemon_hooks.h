#pragma once
// The daemon in the shell's life cycle: brought up once before the main window, stopped at exit.
#include "shell/shell_state.h"
#include "webhost/application.h"

namespace tamsel::shell {

// Creates the supervisor state, runs one restart cycle on this thread, registers the state and
// starts watching the daemon (its end, and the restarts that follow it).
void start_daemon(ShellState& state);

// After a native command has reached the supervisor state: the watch follows what changed.
void daemon_state_changed(ShellState& state);

// Stops watching and stops an owned daemon on the exit-requested and exit events.
void on_run_event(ShellState& state, webhost::RunEvent event);

}  // namespace tamsel::shell
