#pragma once
// The shell's managed state: what native commands and the exit events reach. The daemon's
// supervisor state is registered only after the first restart cycle.
#include "shell/caret_blink.h"
#include "shell/daemon_watch.h"
#include "supervisor/supervisor.h"

#include <memory>

namespace tamsel::shell {

struct ShellState {
  std::unique_ptr<supervisor::QuordProcess> quord;
  // Declared after the state it watches, so that it goes first.
  std::unique_ptr<DaemonWatch> daemon_watch;
  bool main_window_loaded = false;
  std::unique_ptr<CaretBlink> caret_blink;
};

}  // namespace tamsel::shell
