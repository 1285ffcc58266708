#include "child_process.h"

#include "lasting_thread.h"
#include "text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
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

std::expected<bool, std::string> ChildProcess::has_ended() {
  const auto status = try_wait();
  if (!status) return std::unexpected(status.error());
  return status->has_value();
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

namespace {

// The argument and environment vectors as the exec calls take them, pointing into the request.
struct ExecVectors {
  explicit ExecVectors(const SpawnRequest& request) {
    for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (request.environment) {
      for (const auto& entry : *request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      environment = envp.data();
    }
  }
  std::vector<char*> argv;
  std::vector<char*> envp;
  char** environment = environ;
};

// Everything the child does between fork and exec, made before the fork: in a process with
// threads the child may only make async-signal-safe calls (no allocation, no locks).
struct ExecPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const std::vector<std::pair<int, int>>* descriptors = nullptr;
  bool own_process_group = false;
  int parent_death_signal = 0;
  pid_t parent = -1;
  int error_fd = -1;  // close-on-exec: the errno of a failed set-up or exec goes here
};

[[noreturn]] void fail_in_child(const ExecPlan& plan, int error) {
  (void)!::write(plan.error_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void exec_in_child(const ExecPlan& plan) {
  // Signals stay blocked (as the forking thread blocked them) until just before the exec, so no
  // handler of the shell's runs here, and a parent-death signal that comes early waits.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &action, nullptr);  // the C library's own signals refuse; fine
  }
  if (plan.own_process_group && ::setpgid(0, 0) != 0) fail_in_child(plan, errno);
  if (plan.parent_death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, plan.parent_death_signal) != 0) fail_in_child(plan, errno);
    // The parent may have ended between the fork and the line above: then nobody will ever
    // send the signal, and the child must not start at all.
    if (::getppid() != plan.parent) ::_exit(128 + plan.parent_death_signal);
  }
  for (const auto& [source, target] : *plan.descriptors) {
    int fd = source;
    if (source < 0) {
      fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (fd < 0) fail_in_child(plan, errno);
    }
    if (fd == target) {
      // dup2 onto itself would leave close-on-exec set.
      if (::fcntl(fd, F_SETFD, 0) != 0) fail_in_child(plan, errno);
    } else {
      if (::dup2(fd, target) < 0) fail_in_child(plan, errno);
      if (source < 0) ::close(fd);
    }
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_in_child(plan, errno);
}

// Forks and execs by the plan; the started child's pid, or the errno of what failed.
std::expected<pid_t, int> fork_and_exec(ExecPlan plan) {
  auto errors = make_pipe();
  if (!errors) return std::unexpected(errors.error());
  // Above the standard descriptors, so that none the child is given can replace it.
  UniqueFd error_write(::fcntl(errors->write.get(), F_DUPFD_CLOEXEC, 3));
  if (!error_write) return std::unexpected(errno);
  errors->write.reset();
  plan.error_fd = error_write.get();
  plan.parent = ::getpid();

  sigset_t all_signals, previous;
  sigfillset(&all_signals);
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) exec_in_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  error_write.reset();
  if (pid < 0) return std::unexpected(fork_error);

  // End of stream: the exec closed the child's copy. Anything else is why it never started.
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(errors->read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    (void)wait_for_pid(pid);
    return std::unexpected(child_error);
  }
  return pid;
}

// A child that ends with this process: forked on the lasting thread, since the kernel ties the
// parent-death signal to the thread that forks.
std::expected<ChildProcess, int> spawn_tied_child(const SpawnRequest& request) {
  if (request.search_path) return std::unexpected(EINVAL);
  const ExecVectors vectors(request);
  const ExecPlan plan{.program = request.program.c_str(),
                      .argv = vectors.argv.data(),
                      .envp = vectors.environment,
                      .descriptors = &request.descriptors,
                      .own_process_group = request.own_process_group,
                      .parent_death_signal = request.parent_death_signal};
  std::expected<pid_t, int> started = std::unexpected(0);
  if (const auto ran = run_on_lasting_thread([&] { started = fork_and_exec(plan); }); !ran) {
    return std::unexpected(ran.error());
  }
  if (!started) return std::unexpected(started.error());
  return ChildProcess(*started);
}

}  // namespace

std::expected<ChildProcess, int> spawn_child(const SpawnRequest& request) {
  if (request.parent_death_signal != 0) return spawn_tied_child(request);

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
    const ExecVectors vectors(request);
    error = request.search_path
                ? posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, vectors.argv.data(),
                               vectors.environment)
                : posix_spawn(&pid, request.program.c_str(), &actions, &attributes, vectors.argv.data(),
                              vectors.environment);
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
