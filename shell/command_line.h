#pragma once
// The few options the executable answers on its own, before anything graphical starts: the
// version, a short usage, and a refusal of anything else. A launch without arguments runs the app.
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::shell {

struct CommandLineAnswer {
  enum class Kind { RunApp, PrintAndExit };
  Kind kind = Kind::RunApp;
  int exit_status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// The usage text: what the app is, its options, the environment it reads and where it logs.
std::string usage_text(std::string_view program);

// What `args` (the arguments after the program's name) ask for. `program` names the executable
// in the texts.
CommandLineAnswer read_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace tamsel::shell
