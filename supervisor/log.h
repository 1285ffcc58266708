#pragma once
// The shell's log: one line per event on standard error.
#include <string_view>

namespace tamsel::supervisor {

inline constexpr std::string_view shell_log_prefix = "[shell] ";
inline constexpr std::string_view quord_log_prefix = "[quord] ";

// Writes "[shell] " + text + "\n" to standard error in one write.
void log_line(std::string_view text);

// Writes the bytes to `fd` completely, retrying interrupted and partial writes. A closed
// reader must not take the shell down: SIGPIPE is held back for this write and a failure is
// simply reported. Returns false when the bytes could not all be written.
bool write_all_quietly(int fd, std::string_view bytes);

}  // namespace tamsel::supervisor
