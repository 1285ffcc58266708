/*
 * Decides, from the arguments alone, whether to run the app or to print help, the version or an
 * error and exit.
 */
#include "shell/command_line.h"

#include "shell/config.h"
#include "supervisor/launch.h"

namespace tamsel::shell {

std::string usage_text(std::string_view program) {
  const std::string name(program);
  // The product name and the daemon port are taken from configuration when the text is built, so
  // the help always matches them.
  return "Usage: " + name + " [--help | --version]\n"
         "\n" +
         std::string(config::product_name) +
         " runs and chats with your own AI agents on your own computer. It starts\n"
         "its agent daemon (quord, on 127.0.0.1:" + std::to_string(supervisor::quord_port) +
         ") unless one of its own already runs\n"
         "there, stops it on exit, and opens the main window. A second launch brings the\n"
         "running window to the front.\n"
         "\n"
         "Options:\n"
         "  -h, --help         show this help and exit\n"
         "  -V, --version      show the version and exit\n"
         "\n"
         "Environment:\n"
         "  TAMSEL_DATA_DIR    the agents' data directory (else QUOR_DATA_DIR); by default\n"
         "                     $XDG_DATA_HOME/Tamsel, else ~/.local/share/Tamsel\n"
         "  SHELL              the login shell asked for the PATH the daemon gets\n"
         "  EDITOR             the editor that opens files the app is asked to edit\n"
         "  QUOR_BUNDLES_ROOT  a further folder of skills whose files the editor may open\n"
         "\n"
         "Log: one line per event on standard error, the app's own lines beginning with\n"
         "\"[shell] \" and the daemon's with \"[quord] \". Started from the application menu,\n"
         "the desktop session keeps them (for instance: journalctl --user).\n"
         "Removing the app never removes the data directory.\n";
}

CommandLineAnswer read_command_line(std::string_view program, const std::vector<std::string>& args) {
  CommandLineAnswer answer;
  // No arguments leave the default answer, RunApp with status 0.
  if (args.empty()) return answer;
  answer.kind = CommandLineAnswer::Kind::PrintAndExit;
  bool help = false, version = false;
  // The loop stops at the first argument it does not know, even after -h or -V, so one stray
  // argument always gives an error.
  for (const auto& arg : args) {
    if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "-V" || arg == "--version") {
      version = true;
    } else {
      // The app takes no files or addresses: whatever else is asked is a mistake worth saying.
      const bool looks_like_option = arg.starts_with("-") && arg != "-";
      answer.exit_status = 2;
      answer.err = std::string(program) + ": " + (looks_like_option ? "unknown option" : "unexpected argument") +
                   " '" + arg + "'\n" + usage_text(program);
      return answer;
    }
  }
  // Help takes precedence over the version whenever both are given, in any order.
  if (help) {
    answer.out = usage_text(program);
  } else if (version) {
    answer.out = std::string(config::product_name) + " " + std::string(config::version) + "\n";
  }
  return answer;
}

}  // namespace tamsel::shell
