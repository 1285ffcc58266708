#pragma once
// The per-user data directory the shell shares with the daemon, and the daemon's access
// token kept there. Both are read afresh on every call: the daemon may rotate the token.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::supervisor {

// The data directory from TAMSEL_DATA_DIR, QUOR_DATA_DIR, XDG_DATA_HOME or HOME, in that order
// of preference; nothing when none of them is usable.
std::optional<std::filesystem::path> quor_data_dir();

// <data dir>/auth/quord_token.json
std::filesystem::path token_file_path(const std::filesystem::path& data_dir);

// The daemon's bearer token, or the reason it cannot be had.
std::expected<std::string, std::string> quord_token();

// The whole of a small UTF-8 file in the data directory, read without waiting on a FIFO or a
// terminal put in its place; failures read "read {path}: {why}".
std::expected<std::string, std::string> read_small_text_file(const std::filesystem::path& path);

}  // namespace tamsel::supervisor
