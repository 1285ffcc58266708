#pragma once
// The record of which daemon a shell of this installation started for a data directory. The
// shell that launches a daemon writes it into the data directory and removes it when it has
// stopped that daemon. A shell that died without stopping it leaves it behind, and the next
// shell that finds a daemon on the port takes that daemon as its own only when the record
// proves it: the very process (pid and start time, this boot, this user), started from this
// install folder for this data directory by a shell that has ended since, and holding the port.
#include "recorded_process.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tamsel::supervisor {

struct OwnershipRecord {
  pid_t pid = -1;
  std::uint64_t start_time = 0;
  std::string boot_id;
  std::string install_dir;  // the folder of the shell that started it
  std::string data_dir;     // the data directory it was started for
  pid_t shell_pid = -1;     // that shell, and its start time
  std::uint64_t shell_start_time = 0;
};

// <data dir>/quord-owner.json
std::filesystem::path ownership_record_path(const std::filesystem::path& data_dir);

// The record of a daemon this process has just started from `install_dir` for `data_dir`;
// nothing when the daemon or this process cannot be stamped.
std::optional<OwnershipRecord> record_of_own_daemon(pid_t daemon_pid, const std::filesystem::path& install_dir,
                                                    const std::filesystem::path& data_dir);

// Writes the record into the data directory (which must exist): a new file of mode 0600 that
// replaces any older record at once, never a half-written one.
std::expected<void, std::string> write_ownership_record(const std::filesystem::path& data_dir,
                                                        const OwnershipRecord& record);

std::expected<OwnershipRecord, std::string> read_ownership_record(const std::filesystem::path& data_dir);

// Removes the record if it names this daemon (pid and start time); a record of any other
// daemon stays.
void remove_ownership_record(const std::filesystem::path& data_dir, pid_t pid, std::uint64_t start_time);

// What a record says about the daemon found on `port`.
struct RecordVerdict {
  enum class Kind {
    None,       // there is no record
    Ours,       // it proves the daemon is ours to stop: `daemon` holds it
    Stale,      // it names a daemon that is gone (or is unreadable): it has been removed
    NotProven,  // it is not this shell's to act on (another install folder or data directory,
                // a shell that still runs, a process that does not hold the port): left alone
  } kind = Kind::None;
  std::optional<OwnershipRecord> record;  // when it could be read
  std::string reason;                     // for Stale and NotProven, in words for the log
  std::optional<RecordedProcess> daemon;  // for Ours
};

RecordVerdict judge_ownership_record(const std::filesystem::path& data_dir, const std::filesystem::path& install_dir,
                                     std::uint16_t port);

}  // namespace tamsel::supervisor
