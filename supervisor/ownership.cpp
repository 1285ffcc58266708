/*
 * Keeps the JSON record, in the data directory, of which daemon a shell started, and judges from
 * it whether a daemon found on the port may be taken over. record_of_own_daemon stamps the daemon
 * and this process. write_ownership_record publishes the record through a private temporary file,
 * fsync and rename. read_ownership_record and parse_record accept it only with every member
 * present and of the right kind. judge_ownership_record runs its checks in a fixed order, deletes
 * the file only when it is unreadable, from an earlier boot or names a gone process, and answers
 * Ours only with a held process that owns a loopback listener on the port.
 */
#include "ownership.h"

#include "data_dir.h"
#include "probe.h"
#include "text.h"
#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsel::supervisor {
namespace {

namespace fs = std::filesystem;

// A folder as the record keeps it: symbolic links and dots resolved as far as it exists, so
// that two names of one folder compare equal.
std::string folder_text(const fs::path& folder) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(folder, error);
  // When resolving fails, the path as given is kept, so the comparison falls back to the literal
  // text.
  return path_text(error ? folder : resolved);
}

// Unlike write_all_quietly, this reports the errno text and does not touch the signal mask; it is
// only used on the record's regular file.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<OwnershipRecord, std::string> parse_record(const std::string& text) {
  // Without exceptions, malformed JSON yields a discarded value, which is not an object and so
  // becomes an error rather than a throw.
  const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::unexpected(std::string("it is not a JSON object"));
  const auto number = [&](const char* name) -> std::optional<std::uint64_t> {
    const auto member = document.find(name);
    // Only unsigned integers pass, so "pid": -1 or "pid": 1.5 is treated as missing.
    if (member == document.end() || !member->is_number_unsigned()) return std::nullopt;
    return member->get<std::uint64_t>();
  };
  const auto text_of = [&](const char* name) -> std::optional<std::string> {
    const auto member = document.find(name);
    // An empty string counts as missing, so every text member of an accepted record is non-empty.
    if (member == document.end() || !member->is_string() || member->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    return member->get<std::string>();
  };
  const auto pid = number("pid"), start_time = number("start_time"), shell_pid = number("shell_pid"),
             shell_start_time = number("shell_start_time");
  const auto boot_id = text_of("boot_id"), install_dir = text_of("install_dir"), data_dir = text_of("data_dir");
  // A pid must lie between 1 and 2^30 - 1, which keeps the cast to pid_t below in range. The start
  // times are only checked for presence and may be 0.
  const auto is_pid = [](const std::optional<std::uint64_t>& value) { return value && *value > 0 && *value < (1u << 30); };
  if (!is_pid(pid) || !start_time || !is_pid(shell_pid) || !shell_start_time || !boot_id || !install_dir || !data_dir) {
    return std::unexpected(std::string("it lacks a member or holds one of the wrong kind"));
  }
  return OwnershipRecord{.pid = static_cast<pid_t>(*pid),
                         .start_time = *start_time,
                         .boot_id = *boot_id,
                         .install_dir = *install_dir,
                         .data_dir = *data_dir,
                         .shell_pid = static_cast<pid_t>(*shell_pid),
                         .shell_start_time = *shell_start_time};
}

// Whether the process a record names as the shell that started the daemon still runs.
bool still_runs(pid_t pid, std::uint64_t start_time) {
  const auto stamp = read_process_stamp(pid);
  // A pid reused by a newer process has another start time, so it counts as ended.
  return stamp && stamp->start_time == start_time;
}

bool holds_listener(const RecordedProcess& daemon, std::uint16_t port) {
  for (const unsigned long inode : loopback_listener_inodes(port)) {
    // True at the first listener inode the daemon holds; false when the tables list none.
    if (holds_socket(daemon.pid(), inode)) return true;
  }
  return false;
}

}  // namespace

fs::path ownership_record_path(const fs::path& data_dir) { return data_dir / "quord-owner.json"; }

std::optional<OwnershipRecord> record_of_own_daemon(pid_t daemon_pid, const fs::path& install_dir,
                                                    const fs::path& data_dir) {
  const auto daemon = read_process_stamp(daemon_pid);
  const auto shell = read_process_stamp(::getpid());
  const auto boot_id = read_boot_id();
  // Any missing stamp or boot id means no record, so a written record always carries both start
  // times and the boot.
  if (!daemon || !shell || !boot_id) return std::nullopt;
  return OwnershipRecord{.pid = daemon_pid,
                         .start_time = daemon->start_time,
                         .boot_id = *boot_id,
                         .install_dir = folder_text(install_dir),
                         .data_dir = folder_text(data_dir),
                         .shell_pid = ::getpid(),
                         .shell_start_time = shell->start_time};
}

std::expected<void, std::string> write_ownership_record(const fs::path& data_dir, const OwnershipRecord& record) {
  nlohmann::ordered_json document;
  document["pid"] = record.pid;
  document["start_time"] = record.start_time;
  document["boot_id"] = record.boot_id;
  document["install_dir"] = record.install_dir;
  document["data_dir"] = record.data_dir;
  document["shell_pid"] = record.shell_pid;
  document["shell_start_time"] = record.shell_start_time;
  // The replace handler turns invalid UTF-8 in a path into replacement characters instead of
  // throwing.
  const std::string text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

  const fs::path target = ownership_record_path(data_dir);
  // The pid in the name keeps two shells writing at once on separate files. The leading dot keeps
  // the file apart from the record's own name.
  const fs::path temporary = data_dir / (".quord-owner.json." + std::to_string(::getpid()) + ".tmp");
  const auto failed = [&](const std::string& why) {
    ::unlink(temporary.c_str());
    return std::unexpected("write " + path_text(target) + ": " + why);
  };
  ::unlink(temporary.c_str());  // left by a shell of this pid that died while writing
  {
    // O_EXCL and O_NOFOLLOW refuse an existing file or a symbolic link at the temporary name. This
    // is why the leftover is unlinked first.
    const UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return failed(os_error_text(errno));
    // The mode asked for is narrowed by the umask, never widened; said once more to be sure.
    if (::fchmod(file.get(), 0600) != 0) return failed(os_error_text(errno));
    if (auto written = write_all(file.get(), text); !written) return failed(written.error());
    // The contents reach the disk before the rename, so a crash right after it does not leave an
    // empty record under the real name.
    if (::fsync(file.get()) != 0) return failed(os_error_text(errno));
  }
  // The descriptor is already closed by the scope above. rename replaces any older record in one
  // step, so a reader sees either the old file or the whole new one; on failure the temporary file
  // is removed.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(os_error_text(errno));
  return {};
}

std::expected<OwnershipRecord, std::string> read_ownership_record(const fs::path& data_dir) {
  const auto text = read_small_text_file(ownership_record_path(data_dir));
  if (!text) return std::unexpected(text.error());
  return parse_record(*text);
}

void remove_ownership_record(const fs::path& data_dir, pid_t pid, std::uint64_t start_time) {
  const auto record = read_ownership_record(data_dir);
  // Matching both pid and start time keeps a record that a later shell rewrote for a newer daemon.
  if (record && record->pid == pid && record->start_time == start_time) {
    ::unlink(ownership_record_path(data_dir).c_str());
  }
}

RecordVerdict judge_ownership_record(const fs::path& data_dir, const fs::path& install_dir, std::uint16_t port) {
  using Kind = RecordVerdict::Kind;
  const fs::path path = ownership_record_path(data_dir);
  std::error_code missing;
  // symlink_status counts a dangling link at the path as present. Any error reads as absent and
  // yields the default verdict, Kind::None.
  if (!fs::exists(fs::symlink_status(path, missing))) return {};

  const auto record = read_ownership_record(data_dir);
  // The file is deleted before the verdict is built. The record is copied in only when it could be
  // read.
  const auto stale = [&](std::string reason) {
    ::unlink(path.c_str());
    return RecordVerdict{.kind = Kind::Stale, .record = record ? std::optional(*record) : std::nullopt, .reason = std::move(reason)};
  };
  const auto not_proven = [&](std::string reason) {
    // Used only after the record has been read, so dereferencing it is valid here.
    return RecordVerdict{.kind = Kind::NotProven, .record = *record, .reason = std::move(reason)};
  };
  if (!record) return stale("it cannot be read (" + record.error() + ")");
  // A record of another data directory or installation is not this shell's to judge, even
  // less to remove: that directory was copied or moved here, or another installation uses it.
  if (record->data_dir != folder_text(data_dir)) {
    return not_proven("it was made for another data directory, " + record->data_dir);
  }
  if (record->install_dir != folder_text(install_dir)) {
    return not_proven("it was started from another install folder, " + record->install_dir);
  }
  const auto boot_id = read_boot_id();
  if (!boot_id) return not_proven("this boot of the computer cannot be told");
  // Pids and start times from an earlier boot mean nothing now, so the record is dropped.
  if (record->boot_id != *boot_id) return stale("it was made before the computer last started");

  auto daemon = RecordedProcess::hold(record->pid, record->start_time);
  if (!daemon) {
    // `gone` separates a process that has surely ended, whose record is dropped, from one that
    // cannot be judged, whose record stays.
    if (daemon.error().gone) return stale(daemon.error().reason);
    return not_proven(daemon.error().reason);
  }
  // A shell that still runs (in another session of the same user) owns its daemon itself.
  if (still_runs(record->shell_pid, record->shell_start_time)) {
    return not_proven("the Tamsel that started it (pid=" + std::to_string(record->shell_pid) + ") still runs");
  }
  // The daemon counts as on the port only if one of its descriptors is a loopback listener's
  // socket on it.
  if (!holds_listener(*daemon, port)) {
    return not_proven("it does not hold port " + std::to_string(port));
  }
  // The held process moves into the verdict, so the caller acts on the very process that was
  // checked.
  return RecordVerdict{.kind = Kind::Ours, .record = *record, .daemon = std::move(*daemon)};
}

}  // namespace tamsel::supervisor
