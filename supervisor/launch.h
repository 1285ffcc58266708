#pragma once
// Starting the daemon from the install folder with the user's login-shell PATH and the
// locations of the runtimes that ship with the application.
#include "child_process.h"
#include "tail.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::supervisor {

inline constexpr std::uint16_t quord_port = 9410;
inline constexpr std::chrono::milliseconds login_path_wait{5000};
inline constexpr std::string_view default_login_shell = "/bin/zsh";

// Work for a thread; it may own what it works on (the relay owns the daemon's error pipe).
using ThreadWork = std::move_only_function<void()>;
// Starts `work` on a thread of its own that nobody joins; fails with a text when no thread
// can be had, and then `work` and whatever it owns are released at once.
using ThreadStarter = std::function<std::expected<void, std::string>(ThreadWork work)>;
std::expected<void, std::string> start_detached_thread(ThreadWork work);

struct LaunchSettings {
  std::uint16_t port = quord_port;
  std::chrono::milliseconds path_wait = login_path_wait;
  ThreadStarter start_thread = start_detached_thread;
};

// Launches the daemon; the caller owns the returned child. The daemon's error output is relayed
// by a detached thread into `tail` under `generation`. The login shell is asked for the PATH.
std::expected<ChildProcess, std::string> spawn_quord(const std::optional<std::filesystem::path>& install_dir,
                                                     const TailHandle& tail, std::uint64_t generation,
                                                     const LaunchSettings& settings = {});

// The same, with the PATH of an earlier launch when `login_path` holds one: the login shell,
// which may take seconds to answer, is then not asked again. When it holds none, the login
// shell is asked and its answer (or the fallback) is kept in it for the next launch.
std::expected<ChildProcess, std::string> spawn_quord(const std::optional<std::filesystem::path>& install_dir,
                                                     const TailHandle& tail, std::uint64_t generation,
                                                     const LaunchSettings& settings,
                                                     std::optional<std::string>& login_path);

// The fallback PATH: the shell's PATH plus the usual per-user and package-manager folders.
std::string augment_path();

// The first 80 Unicode scalar values of `text`.
std::string truncate_for_log(std::string_view text);

// The PATH a login shell would give the user, or the fallback when the shell will not say.
std::string probe_login_path(std::chrono::milliseconds wait = login_path_wait);

// The PATH in a login shell's output: its last line, when that looks like a PATH.
std::optional<std::string> path_from_login_output(std::string_view output);

}  // namespace tamsel::supervisor
