#pragma once
// The daemon in the shell's life cycle: brought up once before the main window, stopped at exit.
#include "shell/shell_state.h"
#include "webhost/application.h"

namespace tamsel::shell {

// Creates the supervisor state, runs one restart cycle on this thread and registers the state.
void start_daemon(ShellState& state);

// Stops an owned daemon on the exit-requested and exit events.
void on_run_event(ShellState& state, webhost::RunEvent event);

}  // namespace tamsel::shell
