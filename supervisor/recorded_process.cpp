/*
 * Reads a process's identity from /proc: its start time from stat, its owner from its /proc
 * folder, and the machine's boot id. It also holds a recorded daemon by a pidfd, so it can be
 * signalled, polled and waited on while its pid cannot pass to another process. hold opens the
 * pidfd first, then checks the stamp against the recorded start time and the effective user,
 * refusing with a flag and a reason. holds_socket searches a process's descriptor links for one
 * socket inode.
 */
#include "recorded_process.h"

#include "text.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tamsel::supervisor {
namespace {

// Returns nullopt when the file cannot be opened or the read fails badly; a short read still
// yields what was read.
std::optional<std::string> read_proc_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string proc_path(pid_t pid) { return "/proc/" + std::to_string(pid); }

}  // namespace

std::optional<std::uint64_t> start_time_from_stat(std::string_view stat) {
  // The command name sits in parentheses and may itself hold spaces or ')', so the last ')' marks
  // its end.
  const auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(end_of_name + 1);
  // The fields after the name begin with the third (the state); the start time is the 22nd.
  constexpr int fields_to_skip = 22 - 3;
  // For "1234 (a b) S 1 …", field 0 is "S", the third field, and field 19 is the 22nd, the start
  // time; an empty token means too few fields.
  for (int field = 0;; ++field) {
    rest = trim_ascii_space(rest);
    const auto end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    if (value.empty()) return std::nullopt;
    if (field == fields_to_skip) {
      std::uint64_t start_time = 0;
      const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), start_time);
      // The whole token must be digits; a number followed by anything else is refused.
      if (error != std::errc{} || stop != value.data() + value.size()) return std::nullopt;
      return start_time;
    }
    if (end == std::string_view::npos) return std::nullopt;
    // The space is left in place and trimmed on the next pass.
    rest.remove_prefix(end);
  }
}

std::optional<ProcessStamp> read_process_stamp(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  struct stat info;
  // The owner of the /proc/<pid> folder is taken as the process's user.
  if (::stat(proc_path(pid).c_str(), &info) != 0) return std::nullopt;
  const auto stat_text = read_proc_file(proc_path(pid) + "/stat");
  if (!stat_text) return std::nullopt;
  const auto start_time = start_time_from_stat(*stat_text);
  if (!start_time) return std::nullopt;
  return ProcessStamp{.start_time = *start_time, .uid = info.st_uid};
}

std::optional<std::string> read_boot_id() {
  const auto text = read_proc_file("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  const std::string_view id = trim_ascii_space(*text);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

bool holds_socket(pid_t pid, unsigned long inode) {
  const std::string folder = proc_path(pid) + "/fd";
  DIR* descriptors = ::opendir(folder.c_str());
  if (descriptors == nullptr) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  // "." and ".." fail readlinkat and are skipped, and a longer link never equals the wanted text;
  // an unreadable fd folder yields false.
  while (const dirent* entry = ::readdir(descriptors)) {
    char target[64];
    const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
    if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == wanted) {
      found = true;
      break;
    }
  }
  ::closedir(descriptors);
  return found;
}

std::expected<RecordedProcess, RecordedProcess::Refusal> RecordedProcess::hold(pid_t pid, std::uint64_t start_time) {
  const std::string named = "process " + std::to_string(pid);
  if (pid <= 0) return std::unexpected(Refusal{true, named + " is not a process"});
  // Held first, looked at second: the stamp read afterwards is the stamp of the process held,
  // since its pid cannot pass to another process while the stamp still shows this one.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    // ESRCH from pidfd_open means no process has that pid.
    if (errno == ESRCH) return std::unexpected(Refusal{true, named + " has ended"});
    return std::unexpected(Refusal{false, named + " cannot be held: " + os_error_text(errno)});
  }
  const auto stamp = read_process_stamp(pid);
  if (!stamp) return std::unexpected(Refusal{true, named + " has ended"});
  if (stamp->start_time != start_time) {
    return std::unexpected(Refusal{true, named + " is not the one recorded: it started at another time"});
  }
  if (stamp->uid != ::geteuid()) {
    return std::unexpected(Refusal{false, named + " belongs to user " + std::to_string(stamp->uid)});
  }
  RecordedProcess held(std::move(pidfd), pid);
  // A pidfd turns readable once its process ends, so this catches an end that came after the stamp
  // was read.
  if (const auto ended = held.has_ended(); !ended || *ended) {
    return std::unexpected(Refusal{true, named + " has ended"});
  }
  return held;
}

int RecordedProcess::send_signal(int signal_number) {
  // Returns 0 or errno, as stop_with_grace's test against 0 expects.
  return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal_number, nullptr, 0) == 0 ? 0 : errno;
}

std::expected<bool, std::string> RecordedProcess::has_ended() const {
  for (;;) {
    pollfd ready{pidfd_.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, 0);
    // With a zero timeout this never blocks: 1 means the pidfd is readable and the process has
    // ended.
    if (polled >= 0) return polled == 1;
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

void RecordedProcess::wait() const {
  pollfd ready{pidfd_.get(), POLLIN, 0};
  // Blocks with no timeout, retrying on EINTR; any other poll error ends the wait without an
  // answer.
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace tamsel::supervisor
