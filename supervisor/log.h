#pragma once
// The shell's log: one line per event on standard error.
#include <string_view>

namespace tamsel::supervisor {

inline constexpr std::string_view shell_log_prefix = "[shell] ";
inline constexpr std::string_view quord_log_prefix = "[quord] ";

// Writes "[shell] " + text + "\n" to standard error in one write, with secrets redacted.
void log_line(std::string_view text);

// `text` with every credential it carries in a form we know replaced by "[redacted]": a
// "token=" query parameter (the daemon's socket addresses carry the token so), a "Bearer"
// credential and a JSON "token" member, even one cut short. The log is read by people and
// pasted into bug reports; the daemon's token opens every door it has.
std::string redact_secrets(std::string_view text);

// `text` with every occurrence of `secret` replaced by "[redacted]": for texts that may quote
// what a foreign listener sent back.
std::string redact_value(std::string_view text, std::string_view secret);

// Writes the bytes to `fd` completely, retrying interrupted and partial writes. A closed
// reader must not take the shell down: SIGPIPE is held back for this write and a failure is
// simply reported. Returns false when the bytes could not all be written.
bool write_all_quietly(int fd, std::string_view bytes);

}  // namespace tamsel::supervisor
