#include "child_process.h"

#include "text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tamsel::supervisor {

ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_), lost_(other.lost_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    status_ = other.status_;
    lost_ = other.lost_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (pid_ > 0 && !status_ && !lost_) {
    const pid_t pid = pid_;
    try {
      std::thread([pid] { (void)wait_for_pid(pid); }).detach();
    } catch (...) {
      // No thread to spare: the child stays a zombie until the shell exits.
    }
  }
  pid_ = -1;
}

std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
  if (status_) return status_;
  if (lost_ || pid_ <= 0) return std::unexpected(os_error_text(ECHILD));
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      status_ = status;
      return status_;
    }
    if (got == 0) return std::optional<int>{};
    if (errno == EINTR) continue;
    const int error = errno;
    if (error == ECHILD) lost_ = true;
    return std::unexpected(os_error_text(error));
  }
}

std::expected<int, std::string> ChildProcess::wait() {
  if (status_) return *status_;
  if (lost_ || pid_ <= 0) return std::unexpected(os_error_text(ECHILD));
  const auto status = wait_for_pid(pid_);
  if (!status) {
    if (status.error() == ECHILD) lost_ = true;
    return std::unexpected(os_error_text(status.error()));
  }
  status_ = *status;
  return *status;
}

int ChildProcess::send_signal(int signal_number) {
  if (status_ || lost_ || pid_ <= 0) return ESRCH;
  return ::kill(pid_, signal_number) == 0 ? 0 : errno;
}

int ChildProcess::signal_group(int signal_number) {
  if (status_ || lost_ || pid_ <= 0) return ESRCH;
  return ::kill(-pid_, signal_number) == 0 ? 0 : errno;
}

UniqueFd ChildProcess::open_exit_fd() const {
  if (status_ || lost_ || pid_ <= 0) return {};
  // Safe by pid: an unreaped child's pid cannot have been handed to anyone else.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

namespace {

std::string signal_text(int signal_number) {
  std::string text = std::to_string(signal_number);
  if (const char* name = sigabbrev_np(signal_number)) text += std::string(" (SIG") + name + ")";
  return text;
}

}  // namespace

std::string describe_exit_for_log(int wait_status) {
  if (WIFEXITED(wait_status)) return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    std::string text = "was killed by signal " + signal_text(WTERMSIG(wait_status));
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "ended with wait status " + std::to_string(wait_status);
}

std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    std::string text = "signal: " + signal_text(WTERMSIG(wait_status));
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "wait status: " + std::to_string(wait_status);
}

std::expected<ChildProcess, int> spawn_child(const SpawnRequest& request) {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (int error = posix_spawnattr_init(&attributes)) return std::unexpected(error);
  if (int error = posix_spawn_file_actions_init(&actions)) {
    posix_spawnattr_destroy(&attributes);
    return std::unexpected(error);
  }

  // Whatever the shell (or a toolkit inside it) ignores or blocks must not leak into children:
  // a daemon that ignores SIGTERM or a shell with SIGCHLD blocked would misbehave.
  sigset_t all_signals, no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  if (request.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  int error = 0;
  for (const auto& [source, target] : request.descriptors) {
    error = source < 0 ? posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                          target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0)
                       : posix_spawn_file_actions_adddup2(&actions, source, target);
    if (error) break;
  }

  pid_t pid = -1;
  if (!error) {
    std::vector<char*> argv;
    for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    char** environment = environ;
    if (request.environment) {
      for (const auto& entry : *request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      environment = envp.data();
    }
    error = request.search_path
                ? posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, argv.data(), environment)
                : posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), environment);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error) return std::unexpected(error);
  return ChildProcess(pid);
}

std::expected<int, int> wait_for_pid(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace tamsel::supervisor
