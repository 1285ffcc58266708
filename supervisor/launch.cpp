/*
 * Starts the bundled Python daemon as a child of the shell, with an edited copy of this process's
 * environment, and relays its error output on a thread the caller's settings provide. The daemon's
 * PATH comes from a login shell asked to print its PATH, run in a process group of its own and
 * killed with that group once its output is read or the wait runs out. When that yields nothing
 * usable, the current PATH with a few common directories appended is used instead. A PATH found
 * once can be handed back through login_path so later launches skip the probe, and files under the
 * install folder decide which optional variables the daemon gets.
 */
#include "launch.h"

#include "log.h"
#include "text.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The process environment that ChildEnvironment copies once, when it is constructed.
extern char** environ;

namespace tamsel::supervisor {
namespace {

namespace fs = std::filesystem;

// A login shell has no business printing more than this before its PATH.
constexpr std::size_t login_output_limit = 1 << 20;

// Follows symbolic links, so a dangling link counts as absent, and any stat failure, not only a
// missing entry, reads as false.
bool something_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool is_regular_file_at(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A variable that is unset and one that is not valid UTF-8 are treated alike as absent, so callers
// fall back to their defaults.
std::optional<std::string> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The daemon's environment: ours, edited. Entries keep their order; a changed variable keeps
// its place, a new one goes last.
class ChildEnvironment {
 public:
  ChildEnvironment() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries_.emplace_back(*entry);
  }
  void remove(std::string_view name) {
    std::erase_if(entries_, [&](const std::string& entry) { return has_name(entry, name); });
  }
  // For example, set("PATH", "/bin") on {"HOME=/h", "PATH=/usr/bin"} replaces the second entry in
  // place; only the first matching entry is replaced, while remove drops every match.
  void set(std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (auto& existing : entries_) {
      if (has_name(existing, name)) {
        existing = std::move(entry);
        return;
      }
    }
    entries_.push_back(std::move(entry));
  }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  // The name must be followed by '=': neither "PATHX=1" nor a bare "PATH" matches the name PATH.
  static bool has_name(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  }
  std::vector<std::string> entries_;
};

std::string seconds_text(std::chrono::milliseconds wait) {
  char buffer[32];
  // Milliseconds as seconds in shortest form: 2500 ms gives "2.5", 3000 ms gives "3".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(wait.count()) / 1000.0);
  return std::string(buffer, result.ptr);
}

// Runs `shell -lc 'echo $PATH'` in a process group of its own and collects its output for at
// most `wait`. The whole group is killed afterwards so nothing the start-up files left running
// outlives the probe.
std::optional<std::string> run_login_shell(const std::string& shell, std::chrono::milliseconds wait) {
  auto output = make_pipe();
  if (!output) return std::nullopt;
  // Standard input and error go to /dev/null (source -1), so the shell cannot wait on a terminal
  // and its warnings do not mix into the PATH it prints.
  SpawnRequest request{.program = shell,
                       .argv = {shell, "-lc", "echo $PATH"},
                       .own_process_group = true,
                       .descriptors = {{-1, STDIN_FILENO}, {output->write.get(), STDOUT_FILENO}, {-1, STDERR_FILENO}}};
  auto login_shell = spawn_child(request);
  // Our copy of the write end goes at once: end of stream must come when the shell is done.
  output->write.reset();
  if (!login_shell) return std::nullopt;

  std::string text;
  bool complete = false;
  bool failed = false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!complete && !failed) {
    // Recomputed on every turn, so interrupted polls and partial reads all still end at the same
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failed = true;
      break;
    }
    pollfd ready{output->read.get(), POLLIN, 0};
    // The extra millisecond makes up for truncating the remaining time to whole milliseconds, so
    // poll does not return just short of the deadline.
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
    if (polled < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (polled == 0) continue;  // the deadline check above ends the wait
    char buffer[8 * 1024];
    const ssize_t got = ::read(output->read.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failed = true;
    } else if (got == 0) {
      // End of stream: every holder of the write end, the shell and anything it started that kept
      // its output, has closed it.
      complete = true;
    } else {
      text.append(buffer, static_cast<std::size_t>(got));
      if (text.size() > login_output_limit) failed = true;
    }
  }
  output->read.reset();

  // Sent before the wait, while the leader is still unreaped, so the group id is still ours; the
  // wait then collects the leader whether it had already exited or not.
  login_shell->signal_group(SIGKILL);
  (void)login_shell->wait();

  // A timeout, a read error, more than 1 MiB of output or output that is not UTF-8 all give
  // nothing, leaving the caller to fall back.
  if (failed || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

// A thread that cannot be created is reported as the error's message instead of an exception.
std::expected<void, std::string> start_detached_thread(ThreadWork work) {
  try {
    std::thread(std::move(work)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
}

// Keeps the first 80 code points: bytes of the form 10xxxxxx continue a character and are not
// counted, so a multi-byte character is never cut; text of 80 or fewer is returned whole.
std::string truncate_for_log(std::string_view text) {
  std::size_t scalars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if ((byte & 0xC0) != 0x80) {
      if (scalars == 80) return std::string(text.substr(0, pos));
      ++scalars;
    }
  }
  return std::string(text);
}

// Empty PATH pieces are dropped and extras already present are not repeated: PATH
// "/usr/bin::/usr/local/bin" with HOME "/h" gives
// "/usr/bin:/usr/local/bin:/h/.local/bin:/h/.claude/local:/opt/homebrew/bin".
std::string augment_path() {
  const auto home = env_utf8("HOME");
  const std::string path = env_utf8("PATH").value_or("");

  std::vector<std::string> entries;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    const auto piece = rest.substr(0, colon);
    if (!piece.empty()) entries.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }

  std::vector<std::string> extras;
  if (home) {
    extras.push_back(*home + "/.local/bin");
    extras.push_back(*home + "/.claude/local");
  }
  extras.emplace_back("/opt/homebrew/bin");
  extras.emplace_back("/usr/local/bin");
  for (auto& extra : extras) {
    if (std::find(entries.begin(), entries.end(), extra) == entries.end()) entries.push_back(std::move(extra));
  }

  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined.push_back(':');
    joined += entries[i];
  }
  return joined;
}

// Takes the last line, so start-up files that print banners first do no harm:
// "hello\n/usr/bin:/bin\n" gives "/usr/bin:/bin".
std::optional<std::string> path_from_login_output(std::string_view output) {
  std::string_view text = trim_ascii_space(output);
  if (const auto newline = text.rfind('\n'); newline != std::string_view::npos) text.remove_prefix(newline + 1);
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  text = trim_ascii_space(text);
  // At least one slash is required, so a stray word is not taken for a PATH; a single directory
  // without a colon such as "/usr/bin" is still accepted.
  if (text.empty() || text.find('/') == std::string_view::npos) return std::nullopt;
  // Some shells print PATH as a list separated by spaces; that is not a PATH we can pass on.
  if (text.find(':') == std::string_view::npos &&
      text.find_first_of(" \t\v\f\r") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(text);
}

// The fallback is also used when SHELL names a program that cannot be started, since
// run_login_shell then gives nothing.
std::string probe_login_path(std::chrono::milliseconds wait) {
  const std::string shell = env_utf8("SHELL").value_or(std::string(default_login_shell));
  if (const auto output = run_login_shell(shell, wait)) {
    if (auto path = path_from_login_output(*output)) {
      log_line("PATH from " + shell + " : " + truncate_for_log(*path));
      return *path;
    }
  }
  std::string fallback = augment_path();
  log_line("login-shell PATH probe via " + shell + " failed or exceeded " + seconds_text(wait) +
           "s; using fallback PATH: " + truncate_for_log(fallback));
  return fallback;
}

// The probe always runs here, since the PATH slot starts empty and is dropped when the call
// returns.
std::expected<ChildProcess, std::string> spawn_quord(const std::optional<fs::path>& install_dir,
                                                     const TailHandle& tail, std::uint64_t generation,
                                                     const LaunchSettings& settings) {
  std::optional<std::string> ask_the_login_shell;
  return spawn_quord(install_dir, tail, generation, settings, ask_the_login_shell);
}

std::expected<ChildProcess, std::string> spawn_quord(const std::optional<fs::path>& install_dir,
                                                     const TailHandle& tail, std::uint64_t generation,
                                                     const LaunchSettings& settings,
                                                     std::optional<std::string>& login_path) {
  if (!install_dir) {
    return std::unexpected(
        "Tamsel couldn't find its install folder, so it can't start its bundled Python. Reinstall Tamsel.");
  }
  const fs::path& root = *install_dir;
  const fs::path python = root / "python" / "bin" / "python3";
  // Only existence is checked; a python that is present but cannot run fails later at spawn, with
  // its errno in the message.
  if (!something_exists(python)) {
    return std::unexpected("Tamsel's bundled Python is missing: " + path_text(python) +
                           ". If Tamsel is still installing or updating, wait for it to finish, then click Retry. "
                           "Otherwise, reinstall Tamsel.");
  }
  log_line("using bundled Python: " + path_text(python));

  ChildEnvironment environment;
  environment.remove("PYTHONHOME");
  environment.remove("PYTHONPATH");
  environment.remove("SSLKEYLOGFILE");
  const std::string python_label = path_text(python);

  // A PATH from an earlier launch is reused as it stands; otherwise the probe runs and its result,
  // the fallback included, is stored for the next launch.
  if (login_path) {
    log_line("PATH of the previous launch: " + truncate_for_log(*login_path));
  } else {
    login_path = probe_login_path(settings.path_wait);
  }
  environment.set("PATH", *login_path);
  environment.remove("CLAUDECODE");
  environment.set("TAMSEL_LAUNCH_MODE", "desktop");

  // Each optional variable is set only when its files exist, and the outcome is logged either way.
  const fs::path bundles = root / "bundles";
  if (something_exists(bundles)) {
    environment.set("QUOR_BUNDLES_ROOT", bundles.native());
    log_line("QUOR_BUNDLES_ROOT=" + path_text(bundles));
  } else {
    log_line("bundled skills not found at " + path_text(bundles) + ", skipping env");
  }

  const fs::path node = root / "node" / "node";
  const fs::path sidecar = root / "whatsapp-sidecar";
  if (something_exists(node) && something_exists(sidecar / "index.js")) {
    environment.set("QUOR_SIDECAR_NODE_BIN", node.native());
    environment.set("QUOR_SIDECAR_APP_DIR", sidecar.native());
    log_line("QUOR_SIDECAR_NODE_BIN=" + path_text(node));
  } else {
    log_line("bundled WhatsApp sidecar not found under " + path_text(root) + ", skipping env");
  }

  const fs::path browser_runtime = root / "browser-runtime";
  // Unlike the checks above, this one needs a regular file at the entry script, not merely an
  // existing path.
  if (is_regular_file_at(browser_runtime / "node_modules" / "@playwright" / "mcp" / "cli.js")) {
    environment.set("QUOR_BROWSER_RUNTIME_DIR", browser_runtime.native());
    log_line("QUOR_BROWSER_RUNTIME_DIR=" + path_text(browser_runtime));
  } else {
    log_line("bundled browser runtime not found under " + path_text(root) + ", skipping env");
  }

  // Turns an errno from the pipe or the start into one text for both the log and the caller,
  // naming the interpreter path.
  const auto start_failure = [&](int error_number) {
    const std::string error = os_error_text(error_number);
    log_line("failed to start quord: " + error + " (python=" + python_label + ")");
    return std::unexpected(error + " (Python: " + python_label + ")");
  };
  auto error_pipe = make_pipe();
  if (!error_pipe) return start_failure(error_pipe.error());
  // The program is a full path with search_path left off, as parent_death_signal needs; only
  // stderr is redirected, and the daemon gets the edited environment.
  SpawnRequest request{.program = python.native(),
                       .argv = {python.native(), "-m", "quord", "--port", std::to_string(settings.port)},
                       .environment = &environment.entries(),
                       .descriptors = {{error_pipe->write.get(), STDERR_FILENO}},
                       // However the shell ends (a crash, SIGKILL, a lost display), the daemon
                       // it started is asked to stop, as reap would ask it.
                       .parent_death_signal = SIGTERM};
  auto child = spawn_child(request);
  // Only the daemon may hold the write end: the relay sees end of stream when the daemon ends.
  error_pipe->write.reset();
  if (!child) return start_failure(child.error());
  const pid_t pid = child->pid();
  log_line("quord started (pid=" + std::to_string(pid) + ", python=" + python_label + ")");

  // The read end moves into the relay work and the tail handle is copied into it, so the relay
  // outlives this call.
  const auto relay = settings.start_thread(
      [read_end = std::move(error_pipe->read), tail, generation]() mutable {
        pump_stderr(std::move(read_end), tail, generation);
      });
  if (!relay) {
    // Without a relay nobody drains the daemon's error output and it would block on a full
    // pipe sooner or later: a daemon we cannot watch is not kept. The read end went with the
    // work that was never started.
    child->send_signal(SIGKILL);
    (void)child->wait();
    log_line("could not start quord's output relay: " + relay.error() + "; stopped quord (pid=" +
             std::to_string(pid) + ")");
    return std::unexpected("Tamsel couldn't watch quord's output: " + relay.error() + " (Python: " + python_label +
                           ")");
  }
  // Moved out to the caller, who from here on owns the running daemon and its collection.
  return std::move(*child);
}

}  // namespace tamsel::supervisor
