#pragma once
// Small text helpers shared by the supervisor: the daemon, the login shell and the
// environment hand us raw bytes, while everything we show the user must be UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel::supervisor {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path as text for messages and log lines, ill-formed bytes replaced.
std::string path_text(const std::filesystem::path& path);

// White space (space, tab, CR, LF, VT, FF) removed from both ends.
std::string_view trim_ascii_space(std::string_view text);

// The operating system's description of an errno value.
std::string os_error_text(int error_number);

}  // namespace tamsel::supervisor
