#pragma once

namespace tamsel::shell {

// Assembles the application and runs its event loop; returns the process's exit status once the
// loop has ended and the daemon the shell owns has been stopped.
int run(int argc, char** argv);

}  // namespace tamsel::shell
