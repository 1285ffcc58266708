/*
 * Writes the shell's log lines to standard error after masking the credentials they may carry.
 * redact_secrets walks the text one character at a time; at each position it looks
 * case-insensitively for a "token=", "Bearer " or JSON "token" marker, keeps the marker and puts
 * "[redacted]" where its value was. redact_value does the same for one known literal secret.
 * log_line redacts, builds the line and hands it to write_all_quietly, which keeps SIGPIPE away
 * from the calling thread for that one write.
 */
#include "log.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace tamsel::supervisor {

bool write_all_quietly(int fd, std::string_view bytes) {
  // Block SIGPIPE for this thread only; if the write raises one, take it off the queue
  // before unblocking, unless one was already pending for someone else to see.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending_before;
  sigpending(&pending_before);
  // Read before writing, so the clean-up below takes away only a SIGPIPE this write raised; one
  // already pending stays queued and is delivered once the old mask is back.
  const bool pipe_was_pending = sigismember(&pending_before, SIGPIPE) == 1;

  bool ok = true;
  bool broken_pipe = false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // An interrupted write is retried with the same remaining bytes. Any other error ends the
      // loop with false, and only EPIPE marks a signal to clear.
      if (errno == EINTR) continue;
      broken_pipe = errno == EPIPE;
      ok = false;
      break;
    }
    // A short write shortens the view, so the next write goes on where this one stopped: 10 bytes
    // with 4 written leaves 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }

  if (broken_pipe && !pipe_was_pending) {
    const timespec no_wait{0, 0};
    // With a zero timeout this takes the queued SIGPIPE off without waiting. When none is queued
    // it fails with EAGAIN and the loop ends; only EINTR repeats it.
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  // The thread's mask goes back exactly as it was, including whether SIGPIPE was already blocked
  // before this call.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

namespace {

constexpr std::string_view redacted = "[redacted]";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view word) {
  // Callers pass `at` no larger than the size, so the subtraction does not wrap. `word` must be
  // lowercase, because only the text side is lowered.
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower_ascii(text[at + i]) != word[i]) return false;
  }
  return true;
}

// Where a value that begins at `at` ends: at the first character in `stops`, or the text's end.
std::size_t value_end(std::string_view text, std::size_t at, std::string_view stops) {
  const auto end = text.find_first_of(stops, at);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  constexpr std::string_view query_stops = "&#; \t\r\n\"'<>)]}";
  constexpr std::string_view bearer_stops = " \t\r\n\"'<>,;";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t value_start = std::string_view::npos;
    std::string_view stops;
    // The match is not anchored to a word start, so "access_token=abc&x" also becomes
    // "access_token=[redacted]&x".
    if (starts_with_ignoring_case(text, i, "token=")) {
      value_start = i + 6;
      stops = query_stops;
    } else if (starts_with_ignoring_case(text, i, "bearer ")) {
      value_start = i + 7;
      stops = bearer_stops;
    } else if (starts_with_ignoring_case(text, i, "\"token\"")) {
      // "token" : "value", the value possibly cut off where the text ends.
      std::size_t at = i + 7;
      while (at < text.size() && (text[at] == ' ' || text[at] == ':')) ++at;
      // A colon must be among the skipped characters, so `"token" "x"` is left alone. The value
      // runs to the next quote, or to the text's end when the JSON was cut off.
      if (at < text.size() && text[at] == '"' && text.substr(i + 7, at - i - 7).find(':') != std::string_view::npos) {
        value_start = at + 1;
        stops = "\"";
      }
    }
    if (value_start == std::string_view::npos) {
      // No marker here: one character is copied and the scan moves on by one.
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t end = value_end(text, value_start, stops);
    out.append(text.substr(i, value_start - i));
    // An empty value, as in "token=&", gets no "[redacted]". The scan resumes at the stop
    // character, which the next pass copies, so a value is never scanned again.
    if (end > value_start) out.append(redacted);
    i = end;
  }
  return out;
}

std::string redact_value(std::string_view text, std::string_view secret) {
  // An empty secret would be found at every position without `from` moving forward, so the text is
  // returned unchanged.
  if (secret.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  for (auto found = text.find(secret); found != std::string_view::npos; found = text.find(secret, from)) {
    out.append(text.substr(from, found - from)).append(redacted);
    // The search resumes after the match, so overlapping occurrences are replaced once: the secret
    // "aa" in "aaa" gives "[redacted]a".
    from = found + secret.size();
  }
  out.append(text.substr(from));
  return out;
}

void log_line(std::string_view text) {
  const std::string safe = redact_secrets(text);
  std::string line;
  line.reserve(shell_log_prefix.size() + safe.size() + 1);
  line.append(shell_log_prefix).append(safe).push_back('\n');
  // The whole line is built first so it goes out in a single write where the descriptor takes it
  // all. The result is ignored: a failed log write does not affect the caller.
  write_all_quietly(STDERR_FILENO, line);
}

}  // namespace tamsel::supervisor
