#include "data_dir.h"

#include "text.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsel::supervisor {
namespace {

// Raw value of an environment variable; set-but-empty is reported as set.
std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_non_empty(const char* name) {
  auto value = env_raw(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::filesystem::path expand_tilde(const std::string& value) {
  if (!is_valid_utf8(value)) return value;
  const auto home = env_raw("HOME");
  if (!home) return value;
  if (value == "~" || value == "~/") return *home;
  if (value.starts_with("~/")) return std::filesystem::path(*home) / value.substr(2);
  return value;
}

// The shell's files there are a few dozen bytes; anything this large is not one of them.
constexpr std::size_t small_file_limit = 1 << 20;

// The parser's message without the piece of input it quotes ("last read: '...'"): in a token
// file that piece is the token, and this text reaches the log.
std::string without_quoted_input(std::string_view message) {
  constexpr std::string_view quote_start = "; last read: '";
  const auto start = message.find(quote_start);
  if (start == std::string_view::npos) return std::string(message);
  const auto end = message.find("'; ", start + quote_start.size());
  std::string shown(message.substr(0, start));
  if (end != std::string_view::npos) shown.append(message.substr(end + 1));
  return shown;
}

}  // namespace

std::expected<std::string, std::string> read_small_text_file(const std::filesystem::path& path) {
  const auto failure = [&](const std::string& why) {
    return std::unexpected("read " + path_text(path) + ": " + why);
  };
  // Opened without waiting: a FIFO or a terminal put where the token belongs would otherwise
  // hold the caller (the UI thread) until someone writes to it.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return failure(os_error_text(errno));
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return failure(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) {
    return failure(S_ISDIR(info.st_mode) ? os_error_text(EISDIR) : std::string("not a regular file"));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(os_error_text(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > small_file_limit) return failure("file is larger than 1 MiB, not one of the shell's files");
  }
  if (!is_valid_utf8(text)) return failure("stream did not contain valid UTF-8");
  return text;
}

std::optional<std::filesystem::path> quor_data_dir() {
  if (auto explicit_dir = env_non_empty("TAMSEL_DATA_DIR")) return expand_tilde(*explicit_dir);
  if (auto explicit_dir = env_non_empty("QUOR_DATA_DIR")) return expand_tilde(*explicit_dir);
  if (auto xdg = env_non_empty("XDG_DATA_HOME")) return std::filesystem::path(*xdg) / "Tamsel";
  if (auto home = env_raw("HOME")) return std::filesystem::path(*home) / ".local" / "share" / "Tamsel";
  return std::nullopt;
}

std::filesystem::path token_file_path(const std::filesystem::path& data_dir) {
  return data_dir / "auth" / "quord_token.json";
}

std::expected<std::string, std::string> quord_token() {
  const auto data_dir = quor_data_dir();
  if (!data_dir) return std::unexpected("could not resolve data dir");
  auto text = read_small_text_file(token_file_path(*data_dir));
  if (!text) return std::unexpected(text.error());

  nlohmann::json document;
  try {
    document = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("parse token file: " + without_quoted_input(e.what()));
  }
  if (!document.is_object()) return std::unexpected("token missing from file");
  const auto token = document.find("token");
  if (token == document.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    return std::unexpected("token missing from file");
  }
  return token->get<std::string>();
}

}  // namespace tamsel::supervisor
