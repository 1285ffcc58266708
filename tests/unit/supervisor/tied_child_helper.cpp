// A parent for the supervisor's tests: starts the command in its arguments as a child tied to
// this process (SIGTERM when it ends), from a worker thread that ends at once, prints
// "child <pid>" and waits until its standard input closes or a signal ends it.
#include "child_process.h"

#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
  using namespace tamsel::supervisor;
  if (argc < 2) return 2;
  const SpawnRequest request{.program = argv[1],
                             .argv = std::vector<std::string>(argv + 1, argv + argc),
                             .parent_death_signal = SIGTERM};
  std::expected<ChildProcess, int> child = std::unexpected(0);
  std::thread([&] { child = spawn_child(request); }).join();
  if (!child) return 3;
  std::printf("child %d\n", child->pid());
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
