#pragma once

namespace tamsel::shell {

// Every window of the shell shows the embedded 32 x 32 icon unless it sets its own.
void install_default_window_icon();

}  // namespace tamsel::shell
