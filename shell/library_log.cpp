/*
 * Routes GLib's structured log output through the shell's log. Messages that the default writer
 * would drop stay dropped. Every other message is split into a header line and indented
 * continuation lines.
 */
#include "shell/library_log.h"

#include "supervisor/log.h"

#include <cstring>
#include <string_view>

namespace tamsel::shell {
namespace {

// The first flag set wins, from most severe down, so ERROR combined with the fatal flag gives
// "ERROR".
std::string_view level_name(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "ERROR";
  if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
  if (level & G_LOG_LEVEL_WARNING) return "WARNING";
  if (level & G_LOG_LEVEL_MESSAGE) return "Message";
  if (level & G_LOG_LEVEL_INFO) return "INFO";
  if (level & G_LOG_LEVEL_DEBUG) return "DEBUG";
  return "LOG";
}

// A negative length marks a NUL-terminated value. A missing key, or a null value, gives an empty
// view.
std::string_view field_text(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, key) != 0 || fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    return fields[i].length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(fields[i].length));
  }
  return {};
}

GLogWriterOutput write_library_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  // Copied into a string because a field with an explicit length need not end in NUL.
  const std::string domain(field_text(fields, count, "GLIB_DOMAIN"));
  // Debug and informational messages stay quiet unless G_MESSAGES_DEBUG asks for them.
  if (g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain.c_str())) return G_LOG_WRITER_HANDLED;
  for (const auto& line : library_log_lines(level, fields, count)) supervisor::log_line(line);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::vector<std::string> library_log_lines(GLogLevelFlags level, const GLogField* fields, gsize count) {
  const std::string_view domain = field_text(fields, count, "GLIB_DOMAIN");
  // Trailing newlines are removed first, so "a\nb\n" yields the header plus "a", then "  b". An
  // empty message still gives one header-only line.
  std::string_view message = field_text(fields, count, "MESSAGE");
  while (message.ends_with('\n')) message.remove_suffix(1);

  std::string header(domain);
  if (!header.empty()) header += '-';
  header += level_name(level);
  header += ": ";

  std::vector<std::string> lines;
  for (bool first = true;; first = false) {
    const auto newline = message.find('\n');
    std::string_view line = message.substr(0, newline);
    // CRLF line endings lose their carriage return.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back((first ? header : std::string("  ")) + std::string(line));
    if (newline == std::string_view::npos) break;
    message.remove_prefix(newline + 1);
  }
  return lines;
}

// Replaces the writer for the whole process, so it should be set before any library logs.
void route_library_log() { g_log_set_writer_func(write_library_message, nullptr, nullptr); }

}  // namespace tamsel::shell
