#pragma once
// What the libraries in the shell's process (GLib, GTK, WebKit) log is written as the shell's own
// log lines, so that every line on standard error says where it came from.
#include <glib.h>

#include <string>
#include <vector>

namespace tamsel::shell {

// "Gtk-WARNING: text" for the first line of the message, "  text" for each further line.
std::vector<std::string> library_log_lines(GLogLevelFlags level, const GLogField* fields, gsize count);

// Sends every library message through the shell's log from now on. Call once, first thing.
void route_library_log();

}  // namespace tamsel::shell
