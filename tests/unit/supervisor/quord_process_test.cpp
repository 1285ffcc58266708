#include "supervisor.h"
#include "test_support.h"

#include <poll.h>
#include <sys/wait.h>

namespace tamsel::supervisor {
namespace {

using namespace std::chrono_literals;
using tamsel::testing::eventually;
using tamsel::testing::FakeServer;
using tamsel::testing::http_answer;
using tamsel::testing::quord_identity_body;
using tamsel::testing::ScopedEnv;
using tamsel::testing::StderrCapture;
using tamsel::testing::TempDir;
using tamsel::testing::TokenHome;
using tamsel::testing::write_file;

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "login-shell", "#!/bin/sh\necho /usr/bin:/bin\n", true);
    env_.set("SHELL", (dir_ / "login-shell").string());
    for (const char* name : tamsel::testing::fake_quord_variables) env_.set(name, std::nullopt);
    install_ = dir_ / "install";
    port_ = tamsel::testing::unused_port();
  }

  void install_python(const std::string& body) {
    write_file(install_ / "python" / "bin" / "python3", "#!/bin/sh\n" + body, true);
  }
  void install_fake_quord(const std::string& variables = "") {
    tamsel::testing::install_fake_quord(install_, dir_ / "fake_quord.py", variables);
  }

  std::unique_ptr<QuordProcess> make_state(std::optional<std::filesystem::path> install) {
    return std::make_unique<QuordProcess>(std::move(install), make_tail(),
                                          SupervisorSettings{.launch = {.port = port_}, .restarts = restarts_});
  }
  std::unique_ptr<QuordProcess> make_state() { return make_state(install_); }

  std::string port_text() const {
    return "Another or older service is using port " + std::to_string(port_) +
           ". Stop that service in the app or terminal that started it, then click Retry. Tamsel cannot safely "
           "reuse it and has not stopped it.";
  }

  static pid_t started_pid(const StderrCapture& log, std::size_t index = 0) {
    return tamsel::testing::pid_after(log.lines_starting("[shell] "), "[shell] quord started (pid=", index);
  }

  static bool has_line(const StderrCapture& log, const std::string& line) {
    const auto lines = log.lines_starting(line.substr(0, 8));
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Watches the owned daemon as the shell's event loop does: waits on its exit descriptor, then
  // lets the state notice. False when it did not end within `limit`.
  static bool watch_until_it_ends(QuordProcess& state, std::chrono::milliseconds limit = 10s) {
    const UniqueFd exit_fd = state.open_exit_fd();
    if (!exit_fd) return false;
    pollfd ready{exit_fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    notice_exit(state, QuordProcess::Clock::now());
    return !state.watched_launch().has_value();
  }

  // The last `count` lines the shell logged.
  static std::vector<std::string> last_lines(const StderrCapture& log, std::size_t count) {
    const auto lines = log.lines_starting("[shell] ");
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
  }

  static bool gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0; }

  // The health reply says "running" within the limit (and the state has seen the daemon answer).
  static bool comes_up(QuordProcess& state) {
    return eventually([&] { return compute_health(state).status == "running"; }, 15s);
  }

  TempDir dir_;
  TokenHome home_;
  RestartPolicySettings restarts_{.pauses = {50ms, 100ms, 150ms}};
  ScopedEnv env_;
  std::filesystem::path install_;
  std::uint16_t port_ = 0;
};

TEST_F(Supervision, LaunchFailuresAreReportedWithAnEmptyTail) {
  struct Case {
    const char* name;
    bool with_install;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no install folder", false,
       "Tamsel couldn't find its install folder, so it can't start its bundled Python. Reinstall Tamsel."},
      {"no interpreter", true,
       "Tamsel's bundled Python is missing: " + (install_ / "python/bin/python3").string() +
           ". If Tamsel is still installing or updating, wait for it to finish, then click Retry. Otherwise, "
           "reinstall Tamsel."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StderrCapture log;
    auto state = make_state(c.with_install ? std::optional(install_) : std::nullopt);
    restart_local_backend(*state);
    const auto health = compute_health(*state);
    EXPECT_EQ(health.status, "failed");
    EXPECT_EQ(health.error, c.expected);
    EXPECT_TRUE(health.log_tail.empty());
    EXPECT_FALSE(state->owned());
    // Nothing ran, so nothing is reported as left running, neither now nor at exit.
    reap(*state);
    state.reset();
    EXPECT_TRUE(log.lines_starting("[shell] quord is external").empty()) << log.text();
  }
}

TEST_F(Supervision, OwnDaemonStartsRunsAndStopsOnSigterm) {
  install_fake_quord("FAKE_DELAY=1 FAKE_HELPER=1 ");
  StderrCapture log;
  auto state = make_state();
  EXPECT_EQ(compute_health(*state).status, "running");  // before the first cycle
  restart_local_backend(*state);
  ASSERT_TRUE(state->owned()) << log.text();
  const auto starting = compute_health(*state);
  EXPECT_EQ(to_json(starting), R"({"status":"starting","error":null,"log_tail":[]})");
  EXPECT_TRUE(comes_up(*state)) << log.text();
  EXPECT_TRUE(compute_health(*state).log_tail.empty());

  const pid_t pid = started_pid(log);
  // A start that launches says so, and nothing about a daemon left running.
  EXPECT_TRUE(log.lines_starting("[shell] ").at(0).starts_with("[shell] using bundled Python: ")) << log.text();
  EXPECT_TRUE(log.lines_starting("[shell] quord is external").empty()) << log.text();
  StderrCapture stop_log;
  reap(*state);
  EXPECT_EQ(stop_log.lines_starting("[shell] "),
            (std::vector<std::string>{"[shell] stopping quord tree (pid=" + std::to_string(pid) + ")",
                                      "[shell] quord exited after SIGTERM"}));
  EXPECT_NE(::kill(pid, 0), 0);  // collected, not left a zombie
  // What the daemon started is the daemon's to end: the shell signalled only the daemon.
  const auto helper_lines = log.lines_starting("[quord] helper pid ");
  ASSERT_EQ(helper_lines.size(), 1u) << log.text();
  const pid_t helper = std::stoi(helper_lines[0].substr(std::string("[quord] helper pid ").size()));
  EXPECT_EQ(::kill(helper, 0), 0);
  ::kill(helper, SIGKILL);

  // Still owned, but nothing left to stop or to report as running.
  const auto after = compute_health(*state);
  EXPECT_EQ(after.status, "failed");
  EXPECT_EQ(after.error, "quord process is not running");
  StderrCapture second_stop;
  reap(*state);
  state.reset();
  EXPECT_TRUE(second_stop.lines_starting("[shell] ").empty()) << second_stop.text();
}

TEST_F(Supervision, ADaemonThatEndsBeforeItAnsweredIsAFailedStartWithItsStatusAndLastLines) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
    std::string how;
  };
  const std::vector<Case> cases = {
      {"exit code 1", "for i in $(seq 1 60); do echo \"boom $i\" >&2; done\nexit 1\n", "quord exited: exit status: 1",
       "exited with status 1"},
      {"killed", "for i in $(seq 1 60); do echo \"boom $i\" >&2; done\nkill -9 $$\n",
       "quord exited: signal: 9 (SIGKILL)", "was killed by signal 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_python(c.script);
    StderrCapture log;
    auto state = make_state();
    restart_local_backend(*state);
    ASSERT_TRUE(state->owned());
    const pid_t pid = started_pid(log);
    BackendHealth health;
    EXPECT_TRUE(eventually([&] {
      health = compute_health(*state);
      return health.status == "failed" && !health.log_tail.empty() && health.log_tail.back() == "boom 60";
    })) << to_json(health);
    EXPECT_EQ(health.error, c.error);
    ASSERT_EQ(health.log_tail.size(), 50u);
    EXPECT_EQ(health.log_tail.front(), "boom 11");
    // The end is noticed and said once; asking again gives the same answer and restarts nothing.
    EXPECT_EQ(to_json(compute_health(*state)), to_json(health));
    EXPECT_FALSE(state->restart_due().has_value());
    const std::vector<std::string> said = {
        "[shell] quord (pid=" + std::to_string(pid) + ") stopped unexpectedly: " + c.how,
        "[shell] not restarting quord: it stopped before it ever answered; waiting for Retry"};
    const auto lines = log.lines_starting("[shell] ");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), said);

    // Nothing is stopped or signalled at exit: the daemon ended long ago.
    StderrCapture stop_log;
    reap(*state);
    reap(*state);
    state.reset();
    EXPECT_EQ(stop_log.text(), "");
  }
}

TEST_F(Supervision, AForeignServiceOnThePortIsLeftAloneAndReported) {
  const auto marker = dir_ / "python-ran";
  install_python("touch " + marker.string() + "\nexec sleep 300\n");
  FakeServer foreign({.response = http_answer("HTTP/1.0 200 OK", R"({"status":"ok"})")}, port_);
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  const auto health = compute_health(*state);
  EXPECT_EQ(health.status, "failed");
  EXPECT_EQ(health.error, port_text());
  EXPECT_TRUE(health.log_tail.empty());
  EXPECT_FALSE(state->owned());
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(log.lines_starting("[shell] quord started").empty());
  // The user is told the port is taken; the log keeps what the probe found there, once, and the
  // exit has nothing to say about a service that was never in use.
  reap(*state);
  reap(*state);
  state.reset();
  EXPECT_EQ(log.lines_starting("[shell] "),
            std::vector<std::string>{"[shell] not adopting the listener on port " + std::to_string(port_) +
                                     ": the answer does not identify a compatible quord"});
}

TEST_F(Supervision, ACompatibleDaemonIsAdoptedAndLeftRunning) {
  install_python("exit 7\n");
  FakeServer daemon({.response = http_answer("HTTP/1.0 200 OK", quord_identity_body)}, port_);
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  EXPECT_FALSE(state->owned());
  EXPECT_EQ(to_json(compute_health(*state)), R"({"status":"running","error":null,"log_tail":[]})");
  // Every health query asks the adopted daemon whether it still answers.
  EXPECT_EQ(daemon.connections(), 2);
  // The exit runs reap twice and the state's end once more: the daemon is left running, said once.
  reap(*state);
  reap(*state);
  state.reset();
  EXPECT_EQ(log.lines_starting("[shell] "),
            (std::vector<std::string>{"[shell] found a compatible quord already listening on port " +
                                          std::to_string(port_) + "; using it as it is",
                                      "[shell] quord is external, leaving it running"}));
}

TEST_F(Supervision, AnAdoptedDaemonThatStopsAnsweringIsReportedWithoutBeingOwned) {
  install_fake_quord();
  auto daemon = std::make_unique<FakeServer>(FakeServer::Behaviour{.response = http_answer("HTTP/1.0 200 OK", quord_identity_body)}, port_);
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  EXPECT_EQ(compute_health(*state).status, "running");
  daemon.reset();  // it goes away behind our back
  const auto health = compute_health(*state);
  EXPECT_EQ(to_json(health),
            R"({"status":"failed","error":"Tamsel's engine stopped answering. It was already running when Tamsel started, )"
            R"(so Tamsel didn't start it and can't tell why. Click Retry to start it again.","log_tail":[]})");
  EXPECT_FALSE(state->owned());
  EXPECT_FALSE(state->watched_launch().has_value());
  // Retry finds the port free and starts a daemon of our own.
  restart_local_backend(*state);
  EXPECT_TRUE(state->owned());
  EXPECT_TRUE(comes_up(*state)) << log.text();
}

TEST_F(Supervision, ConcurrentRestartsRunOneAfterTheOther) {
  install_fake_quord();
  StderrCapture log;
  auto state = make_state();
  std::thread first([&] { restart_local_backend(*state); });
  std::thread second([&] { restart_local_backend(*state); });
  first.join();
  second.join();
  ASSERT_TRUE(state->owned()) << log.text();
  const pid_t first_pid = started_pid(log, 0);
  const pid_t second_pid = started_pid(log, 1);
  ASSERT_GT(first_pid, 0);
  ASSERT_GT(second_pid, 0) << log.text();
  // The second cycle found the first one's daemon and stopped it before probing again.
  EXPECT_TRUE(has_line(log, "[shell] stopping quord tree (pid=" + std::to_string(first_pid) + ")")) << log.text();
  EXPECT_NE(::kill(first_pid, 0), 0);
  EXPECT_TRUE(comes_up(*state));
}

TEST_F(Supervision, AChildReapedBehindOurBackIsNeverSignalled) {
  install_python("exec sleep 300\n");
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  const pid_t pid = started_pid(log);
  ASSERT_GT(pid, 0);
  // Someone else collects the daemon (as a careless catch-all reaper would).
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);

  const auto health = compute_health(*state);
  EXPECT_EQ(health.status, "failed");
  EXPECT_EQ(health.error, "could not query quord status: No child processes");
  StderrCapture stop_log;
  reap(*state);
  EXPECT_EQ(stop_log.lines_starting("[shell] "),
            (std::vector<std::string>{"[shell] stopping quord tree (pid=" + std::to_string(pid) + ")",
                                      "[shell] quord still running after SIGTERM, killing"}));
}

TEST_F(Supervision, ADaemonIgnoringSigtermIsKilledAfterTheGracePeriod) {
  install_fake_quord("FAKE_IGNORE_TERM=1 ");
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  ASSERT_TRUE(comes_up(*state)) << log.text();
  const pid_t pid = started_pid(log);

  StderrCapture stop_log;
  const auto started = std::chrono::steady_clock::now();
  reap(*state);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 8s);
  EXPECT_LT(took, 12s);
  EXPECT_EQ(stop_log.lines_starting("[shell] "),
            (std::vector<std::string>{"[shell] stopping quord tree (pid=" + std::to_string(pid) + ")",
                                      "[shell] quord still running after SIGTERM, killing"}));
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(Supervision, ADaemonThatKeepsCrashingIsRestartedWithGrowingPausesThenLeftForRetry) {
  const auto marker = dir_ / "crash-on-start";
  install_fake_quord("FAKE_CRASH_MARKER=" + marker.string() + " ");
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  ASSERT_TRUE(comes_up(*state)) << log.text();
  std::vector<pid_t> started = {started_pid(log, 0)};

  // Killed while it runs (the daemon answered, so this is a crash): noticed, said, restarted.
  write_file(marker, "");  // from now on every start crashes
  ::kill(started[0], SIGKILL);
  ASSERT_TRUE(watch_until_it_ends(*state)) << log.text();
  EXPECT_EQ(last_lines(log, 2),
            (std::vector<std::string>{
                "[shell] quord (pid=" + std::to_string(started[0]) + ") stopped unexpectedly: was killed by signal 9 (SIGKILL)",
                "[shell] restarting quord in 50 ms (restart 1 of 3 within 10 minutes)"}));
  // The pause counts as the new daemon's start for whoever asks meanwhile.
  EXPECT_EQ(to_json(compute_health(*state)), R"({"status":"starting","error":null,"log_tail":[]})");
  ASSERT_TRUE(state->restart_due().has_value());
  run_due_restart(*state, *state->restart_due() - 1ms);  // early: nothing happens
  EXPECT_EQ(started_pid(log, 1), -1);

  // Each restart crashes on start; each crash is counted, with a longer pause, up to the limit.
  const std::vector<std::string> next_pause = {"100 ms", "150 ms"};
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("restart " + std::to_string(attempt));
    ASSERT_TRUE(state->restart_due().has_value());
    run_due_restart(*state, *state->restart_due());
    started.push_back(started_pid(log, attempt));
    ASSERT_GT(started.back(), 0) << log.text();
    EXPECT_TRUE(has_line(log, "[shell] restarting quord now (restart " + std::to_string(attempt) + " of 3 within 10 minutes)"));
    ASSERT_TRUE(watch_until_it_ends(*state)) << log.text();
    const std::string stopped = "[shell] quord (pid=" + std::to_string(started.back()) + ") stopped unexpectedly: exited with status 3";
    if (attempt < 3) {
      EXPECT_EQ(last_lines(log, 2), (std::vector<std::string>{stopped, "[shell] restarting quord in " + next_pause[attempt - 1] +
                                                                           " (restart " + std::to_string(attempt + 1) +
                                                                           " of 3 within 10 minutes)"}));
    } else {
      EXPECT_EQ(last_lines(log, 2),
                (std::vector<std::string>{stopped, "[shell] not restarting quord again: it was restarted 3 times within "
                                                   "10 minutes; waiting for Retry"}));
    }
  }
  EXPECT_FALSE(state->restart_due().has_value());
  // The relay may still be reading the last daemon's final lines from its pipe.
  const std::vector<std::string> last_daemon_lines = {"fake quord starting", "fake quord crashing on start"};
  BackendHealth failed;
  EXPECT_TRUE(eventually([&] {
    failed = compute_health(*state);
    return failed.log_tail == last_daemon_lines;
  })) << to_json(failed);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error,
            "Tamsel's engine stopped unexpectedly (quord exited: exit status: 3). It was restarted 3 times within 10 "
            "minutes and kept stopping, so Tamsel stopped restarting it. Click Retry to start it again.");
  EXPECT_TRUE(state->owned());
  for (const pid_t pid : started) EXPECT_TRUE(gone(pid)) << pid;  // each one collected, none a zombie

  // Retry works past the limit, and the count starts afresh.
  std::filesystem::remove(marker);
  restart_local_backend(*state);
  ASSERT_TRUE(comes_up(*state)) << log.text();
  started.push_back(started_pid(log, 4));
  ::kill(started.back(), SIGKILL);
  ASSERT_TRUE(watch_until_it_ends(*state));
  EXPECT_EQ(last_lines(log, 1), std::vector<std::string>{"[shell] restarting quord in 50 ms (restart 1 of 3 within 10 minutes)"});

  // The shell stops while a restart waits: nothing is signalled, nothing starts afterwards.
  StderrCapture stop_log;
  reap(*state);
  EXPECT_EQ(stop_log.text(), "");
  EXPECT_FALSE(state->restart_due().has_value());
  run_due_restart(*state, QuordProcess::Clock::now() + 1h);
  EXPECT_EQ(started_pid(log, 5), -1) << log.text();
}

TEST_F(Supervision, ARestartAfterACrashReusesThePathOfTheLaunchBeforeButRetryAsksTheLoginShellAgain) {
  // Each run of the login shell is counted and answers with a PATH of its own.
  const auto runs = dir_ / "login-shell-runs";
  write_file(dir_ / "counting-shell",
             "#!/bin/sh\necho run >> " + runs.string() + "\necho /probe$(wc -l < " + runs.string() + ")/bin:/usr/bin\n",
             true);
  env_.set("SHELL", (dir_ / "counting-shell").string());
  const auto login_shell_runs = [&] { return tamsel::testing::read_file(runs).size() / 4; };
  const auto daemon_path = [](pid_t pid) {
    const std::string variables =
        std::string(1, '\0') + tamsel::testing::read_file("/proc/" + std::to_string(pid) + "/environ");
    const auto at = variables.find(std::string("\0PATH=", 6));
    return at == std::string::npos ? std::string() : std::string(variables.c_str() + at + 6);
  };
  install_fake_quord();
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  ASSERT_TRUE(comes_up(*state)) << log.text();
  EXPECT_EQ(login_shell_runs(), 1u);
  EXPECT_EQ(daemon_path(started_pid(log, 0)), "/probe1/bin:/usr/bin");

  ::kill(started_pid(log, 0), SIGKILL);
  ASSERT_TRUE(watch_until_it_ends(*state)) << log.text();
  ASSERT_TRUE(state->restart_due().has_value());
  run_due_restart(*state, *state->restart_due());
  ASSERT_GT(started_pid(log, 1), 0) << log.text();
  EXPECT_EQ(login_shell_runs(), 1u) << "a restart after a crash must not wait on the login shell";
  // The environment is read once the daemon answers: while the fake daemon's script still
  // replaces itself with its interpreter, the process may show none.
  ASSERT_TRUE(comes_up(*state)) << log.text();
  EXPECT_EQ(daemon_path(started_pid(log, 1)), "/probe1/bin:/usr/bin");
  EXPECT_TRUE(has_line(log, "[shell] PATH of the previous launch: /probe1/bin:/usr/bin")) << log.text();

  // Retry is the user's fresh start: the login shell is asked again, and its answer is used.
  restart_local_backend(*state);
  ASSERT_TRUE(comes_up(*state)) << log.text();
  EXPECT_EQ(login_shell_runs(), 2u);
  EXPECT_EQ(daemon_path(started_pid(log, 2)), "/probe2/bin:/usr/bin");
}

TEST_F(Supervision, ADaemonThatExitsWithSuccessOnItsOwnIsRestartedButOneAskedToStopIsNot) {
  install_fake_quord("FAKE_EXIT_AFTER_ANSWER=1 ");
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  ASSERT_TRUE(comes_up(*state)) << log.text();
  const pid_t pid = started_pid(log);
  ASSERT_TRUE(watch_until_it_ends(*state)) << log.text();
  EXPECT_EQ(last_lines(log, 2),
            (std::vector<std::string>{"[shell] quord (pid=" + std::to_string(pid) + ") stopped unexpectedly: exited with status 0",
                                      "[shell] restarting quord in 50 ms (restart 1 of 3 within 10 minutes)"}));
  state.reset();

  // Asked to stop, the daemon exits with status 0 too: that is no crash.
  install_fake_quord();
  StderrCapture second_log;
  state = make_state();
  restart_local_backend(*state);
  ASSERT_TRUE(comes_up(*state)) << second_log.text();
  const pid_t second = started_pid(second_log);
  reap(*state);
  notice_exit(*state, QuordProcess::Clock::now());
  EXPECT_FALSE(state->restart_due().has_value());
  EXPECT_EQ(last_lines(second_log, 2), (std::vector<std::string>{"[shell] stopping quord tree (pid=" + std::to_string(second) + ")",
                                                                 "[shell] quord exited after SIGTERM"}));
  EXPECT_EQ(compute_health(*state).error, "quord process is not running");
}

TEST_F(Supervision, ADaemonThatEndedUnnoticedIsNotStoppedAtExit) {
  install_fake_quord();
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  ASSERT_TRUE(comes_up(*state)) << log.text();
  const pid_t pid = started_pid(log);
  ::kill(pid, SIGKILL);
  const UniqueFd exit_fd = state->open_exit_fd();
  pollfd ready{exit_fd.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  // The exit comes before anyone noticed: it says how the daemon ended and signals nothing.
  StderrCapture stop_log;
  reap(*state);
  EXPECT_EQ(stop_log.lines_starting("[shell] "),
            std::vector<std::string>{"[shell] quord (pid=" + std::to_string(pid) +
                                     ") stopped unexpectedly: was killed by signal 9 (SIGKILL)"});
  EXPECT_TRUE(gone(pid));
}

TEST_F(Supervision, ARestartThatFindsThePortStillHeldReportsItAndStartsNothing) {
  install_fake_quord("FAKE_HOLD_PORT=1 ");
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  ASSERT_TRUE(comes_up(*state)) << log.text();
  const pid_t pid = started_pid(log);
  const pid_t holder = tamsel::testing::pid_after(log.lines_starting("[quord] "), "[quord] holder pid ");
  ASSERT_GT(holder, 0) << log.text();
  struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() { ::kill(pid, SIGKILL); }
  } holder_guard{holder};

  // The daemon dies, the process it started keeps its listening socket and never answers.
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(watch_until_it_ends(*state)) << log.text();
  ASSERT_TRUE(state->restart_due().has_value());
  run_due_restart(*state, *state->restart_due());
  const auto health = compute_health(*state);
  EXPECT_EQ(health.status, "failed");
  EXPECT_EQ(health.error, port_text());
  EXPECT_TRUE(health.log_tail.empty());
  EXPECT_FALSE(state->owned());
  EXPECT_EQ(started_pid(log, 1), -1) << log.text();  // no second daemon
  EXPECT_TRUE(has_line(log, "[shell] not adopting the listener on port " + std::to_string(port_) +
                                ": no complete answer within 2000 ms"))
      << log.text();
  EXPECT_TRUE(gone(pid));
  EXPECT_FALSE(gone(holder));  // not the shell's to stop: it did not start it
}

}  // namespace
}  // namespace tamsel::supervisor
