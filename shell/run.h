#pragma once

namespace tamsel::shell {

// Assembles the application, runs its event loop and ends the process with its exit status.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tamsel::shell
