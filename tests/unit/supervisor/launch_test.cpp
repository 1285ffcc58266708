/*
 * Tests how the supervisor finds a login PATH and how it launches the daemon.
 * path_from_login_output and augment_path are checked as plain functions against tables of inputs.
 * probe_login_path is driven through $SHELL by shell scripts written to a temporary folder, and
 * each run must give the expected PATH and exactly one "[shell] " log line; one script hangs, and
 * its whole process group must be gone afterwards. The SpawnQuord fixture writes a script in place
 * of the bundled interpreter that dumps its arguments, signal state and environment to a report
 * file. Reading that report back checks spawn_quord's command line, scrubbed environment, runtime
 * variables, errors and cleanup.
 */
#include "supervisor.h"
#include "test_support.h"

#include <csignal>
#include <sys/wait.h>

namespace tamsel::supervisor {
namespace {

using namespace std::chrono_literals;
using tamsel::testing::eventually;
using tamsel::testing::read_file;
using tamsel::testing::ScopedEnv;
using tamsel::testing::StderrCapture;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// Gone for good, or a zombie nobody of ours will collect: either way no longer running.
bool not_running(pid_t pid) {
  // Signal 0 only tests whether the pid exists. A failure with ESRCH means the process is gone;
  // any other failure, such as EPERM, counts as still running.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // A pid that still exists may be an unreaped zombie. The command name in /proc/<pid>/stat is
  // wrapped in parentheses and may itself contain ')', so the last ')' is used.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  // The state letter sits two characters past the last ')': in "12 (sh) Z 1" it is the 'Z'. Text
  // with no ')' or cut short after it counts as running.
  return close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] == 'Z';
}

// The cases fix the rules. Trailing blank lines, surrounding spaces and a CR are dropped. A last
// line without '/' gives nothing, and so does a space-separated list. A single folder whose name
// holds a space is still kept.
TEST(LoginPath, TakesTheLastLineWhenItLooksLikeAPath) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/usr/bin:/bin\n", "/usr/bin:/bin"},
      {"Welcome back!\nMOTD line\n  /opt/x/bin:/usr/bin  \r\n\n", "/opt/x/bin:/usr/bin"},
      {"/usr/bin\r\n", "/usr/bin"},
      {"/only/one/entry", "/only/one/entry"},
      {"", std::nullopt},
      {"   \n\n", std::nullopt},
      {"/usr/bin:/bin\nerror\n", std::nullopt},          // last line has no "/"
      {"/usr/bin /bin /usr/local/bin\n", std::nullopt},  // a list printed with spaces
      {"/dir with space/bin:/bin\n", "/dir with space/bin:/bin"},
  };
  // Each case compares optionals, so std::nullopt must come back exactly where no PATH can be
  // taken.
  for (const auto& [output, expected] : cases) {
    SCOPED_TRACE(output);
    EXPECT_EQ(path_from_login_output(output), expected);
  }
}

// Empty PATH entries are dropped, but duplicates already in PATH stay, as in case one. The fixed
// folders are then appended, each only if it is not already present. The two folders under HOME
// are skipped when HOME is unset. A HOME or PATH holding invalid text is treated as unset as a
// whole: case four keeps none of "/usr/bin:/bin".
TEST(AugmentPath, AddsTheUsualFoldersOnce) {
  struct Case {
    std::optional<std::string> home, path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/home/a", "/usr/bin::/bin:/usr/bin",
       "/usr/bin:/bin:/usr/bin:/home/a/.local/bin:/home/a/.claude/local:/opt/homebrew/bin:/usr/local/bin"},
      {std::nullopt, "/usr/local/bin:/usr/bin", "/usr/local/bin:/usr/bin:/opt/homebrew/bin"},
      {"/home/a", std::nullopt, "/home/a/.local/bin:/home/a/.claude/local:/opt/homebrew/bin:/usr/local/bin"},
      {"/home/\xff", "/usr/bin:/bin:\xff", "/opt/homebrew/bin:/usr/local/bin"},  // invalid text counts as absent
      {"/h", "/h/.local/bin:/opt/homebrew/bin", "/h/.local/bin:/opt/homebrew/bin:/h/.claude/local:/usr/local/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // A std::nullopt entry leaves the variable unset, which the no-HOME and no-PATH cases rely on.
    ScopedEnv env{{"HOME", c.home}, {"PATH", c.path}};
    EXPECT_EQ(augment_path(), c.expected);
  }
}

// Each fake shell exits 9 unless it is called exactly as `-lc 'echo $PATH'`, so any other
// invocation shows up as a fallback. The fallback is augment_path() for the HOME and PATH set
// below.
TEST(LoginPath, ProbesTheLoginShellOrFallsBack) {
  TempDir dir;
  // This is long enough that only the log line goes through truncate_for_log. The returned PATH
  // must stay whole.
  const std::string long_path = "/a-rather-long-folder-name-for-testing/bin:/another-long-folder-name-here/bin:/usr/bin";
  struct Case {
    const char* name;
    std::string script;  // body of the fake login shell
    bool fallback;
    std::string expected_path;
  };
  const std::vector<Case> cases = {
      {"greeting then path", "echo 'Hello from rc'\necho /p/bin:/usr/bin\n", false, "/p/bin:/usr/bin"},
      {"long path is used whole", "echo " + long_path + "\n", false, long_path},
      {"error word", "echo nope\n", true, ""},
      {"space separated list", "echo /usr/bin /bin\n", true, ""},
      {"non-UTF-8 output", "printf '/usr/bin:/\\377\\n'\n", true, ""},
      {"silent failure", "exit 3\n", true, ""},
  };
  // With this HOME and PATH, augment_path yields the fallback string on the next line.
  ScopedEnv path_env{{"HOME", "/home/t"}, {"PATH", "/usr/bin:/bin"}};
  const std::string fallback = "/usr/bin:/bin:/home/t/.local/bin:/home/t/.claude/local:/opt/homebrew/bin:/usr/local/bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own script file, named by the case's index, which is computed from its
    // address in the vector.
    const auto shell = dir.path() / (std::string("shell-") + std::to_string(&c - cases.data()));
    write_file(shell, "#!/bin/sh\n[ \"$1\" = -lc ] && [ \"$2\" = 'echo $PATH' ] || exit 9\n" + c.script, true);
    ScopedEnv env{{"SHELL", shell.string()}};
    StderrCapture log;
    // The 2s limit appears in the failure log as "2s".
    const auto path = probe_login_path(2s);
    const auto lines = log.lines_starting("[shell] ");
    // A probe logs one "[shell] " line whether it succeeds or falls back.
    ASSERT_EQ(lines.size(), 1u) << log.text();
    if (c.fallback) {
      EXPECT_EQ(path, fallback);
      // A shell that prints a valid path and then fails still takes this branch, as "silent
      // failure" and "non-UTF-8 output" show.
      EXPECT_EQ(lines[0], "[shell] login-shell PATH probe via " + shell.string() +
                              " failed or exceeded 2s; using fallback PATH: " + truncate_for_log(fallback));
    } else {
      EXPECT_EQ(path, c.expected_path);
      EXPECT_EQ(lines[0], "[shell] PATH from " + shell.string() + " : " + truncate_for_log(c.expected_path));
    }
  }
}

// SHELL is tried both unset and holding invalid text. In both cases /bin/zsh is tried. Where it
// exists, only its mention in the log is checked, since its real output is unknown here.
TEST(LoginPath, WithoutUsableShellVariableTriesZsh) {
  for (const std::optional<std::string>& shell : {std::optional<std::string>{}, std::optional<std::string>{"/bin/\xff"}}) {
    ScopedEnv env{{"SHELL", shell}};
    StderrCapture log;
    probe_login_path(2s);
    const auto text = log.text();
    if (std::filesystem::exists("/bin/zsh")) {
      EXPECT_NE(text.find("/bin/zsh"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("[shell] login-shell PATH probe via /bin/zsh failed or exceeded 2s; using fallback PATH: "),
                std::string::npos)
          << text;
    }
  }
}

// $$ is the shell's pid and $! the background sleep. The shell prints a valid PATH and then execs
// a sleep, so it never exits. The probe must give up at 400ms and use the fallback even though a
// PATH was already printed.
TEST(LoginPath, AShellThatHangsIsKilledWithItsWholeGroup) {
  TempDir dir;
  const auto pids = dir.path() / "pids";
  const auto shell = dir.path() / "hanging-shell";
  // Leaves a background job in its group and then never finishes.
  write_file(shell, "#!/bin/sh\nsleep 300 &\necho $$ $! > " + pids.string() + "\necho /usr/bin:/bin\nexec sleep 300\n",
             true);
  // With HOME unset, the fallback gets no folders under HOME, which gives the expected value
  // below.
  ScopedEnv env{{"SHELL", shell.string()}, {"PATH", "/usr/bin:/bin"}, {"HOME", std::nullopt}};
  StderrCapture log;
  const auto started = std::chrono::steady_clock::now();
  const auto path = probe_login_path(400ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(path, "/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin");
  // 400ms is logged as "0.4s".
  EXPECT_NE(log.text().find("failed or exceeded 0.4s; using fallback PATH"), std::string::npos) << log.text();

  std::istringstream ids(read_file(pids));
  pid_t shell_pid = 0, job_pid = 0;
  ASSERT_TRUE(ids >> shell_pid >> job_pid);
  // The shell itself has been collected; the job it left behind was killed with the group.
  EXPECT_NE(::kill(shell_pid, 0), 0);
  // The background job is not the test's child, so it may linger as a zombie until someone else
  // collects it. not_running accepts that, and eventually gives it time.
  EXPECT_TRUE(eventually([&] { return not_running(job_pid); }, 3s));
}

// SetUp installs a login shell with a fixed PATH and points SHELL at it. install_ stays empty
// until fake_python writes the interpreter at install/python/bin/python3.
class SpawnQuord : public ::testing::Test {
 protected:
  void SetUp() override {
    login_shell_ = dir_.path() / "login-shell";
    write_file(login_shell_, "#!/bin/sh\necho /login/bin:/usr/bin:/bin\n", true);
    env_.set("SHELL", login_shell_.string());
    install_ = dir_.path() / "install";
    report_ = dir_.path() / "report";
  }

  // A fake interpreter that writes its arguments, signal state and environment to the report.
  void fake_python(const std::string& extra = "") {
    // The report holds an "ARGS ..." line, the SigIgn and SigBlk lines, then the output of env.
    // `extra` runs after the report is written, so a test can keep the process alive.
    write_file(install_ / "python" / "bin" / "python3",
               "#!/bin/sh\n"
               // The signal state is read with built-ins only: the shell blocks signals while it forks.
               "{ echo \"ARGS $*\"; while read -r line; do case $line in SigIgn*|SigBlk*) echo \"$line\";; esac; done "
               "< /proc/$$/status; env; } > " + report_.string() +
                   "\n" + extra,
               true);
  }

  // Every line with '=' is split at its first '=', so values may contain '='. A later line with
  // the same name overwrites an earlier one. ARGS and the signal lines normally have no '=' and
  // are skipped.
  std::map<std::string, std::string> reported_environment() {
    std::map<std::string, std::string> values;
    std::istringstream in(read_file(report_));
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  TempDir dir_;
  ScopedEnv env_;
  std::filesystem::path login_shell_, install_, report_;
};

// The variables set here must be removed, except TAMSEL_DATA_DIR, which must be kept. The runtime
// variables are unset first so that only spawn_quord could add them.
TEST_F(SpawnQuord, GivesTheDaemonItsCommandLineEnvironmentAndCleanSignals) {
  fake_python();
  ScopedEnv env{{"PYTHONHOME", "/x"},      {"PYTHONPATH", "/y"}, {"SSLKEYLOGFILE", "/z"},
                {"CLAUDECODE", "1"},       {"TAMSEL_DATA_DIR", "/kept"}, {"QUOR_BUNDLES_ROOT", std::nullopt},
                {"QUOR_SIDECAR_NODE_BIN", std::nullopt}, {"QUOR_BROWSER_RUNTIME_DIR", std::nullopt}};
  // The shell may run with signals ignored or blocked; none of that must reach the daemon.
  struct sigaction ignore {}, previous_term {};
  // SIGTERM is ignored and SIGUSR1 blocked in this thread only for the spawn. Both are restored
  // right after, before any assertion can return early.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &previous_term);
  sigset_t usr1, previous_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &previous_mask);

  StderrCapture log;
  const auto tail = make_tail();
  // The port from LaunchSettings must reach the command line as "--port 4242".
  auto child = spawn_quord(install_, tail, reset_tail(tail), LaunchSettings{.port = 4242});
  ::sigaction(SIGTERM, &previous_term, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(describe_wait_status(child->wait().value()), "exit status: 0");

  const std::string report = read_file(report_);
  EXPECT_NE(report.find("ARGS -m quord --port 4242\n"), std::string::npos) << report;
  // An all-zero SigBlk shows that the blocked SIGUSR1 was unblocked for the child.
  EXPECT_NE(report.find("SigBlk:\t0000000000000000"), std::string::npos) << report;
  // Signals 32 and 33 belong to the C library, which sets them up itself in every program it starts.
  const auto ignored_at = report.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos) << report;
  // The hex mask starts 8 characters after the start of "SigIgn:\t" and is 16 digits long.
  const auto ignored = std::stoull(report.substr(ignored_at + 8, 16), nullptr, 16);
  // Bit n-1 stands for signal n, so this mask covers signals 1 to 31. An inherited ignored SIGTERM
  // (15) would leave bit 14, 0x4000, set.
  EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << report;
  const auto values = reported_environment();
  for (const char* removed : {"PYTHONHOME", "PYTHONPATH", "SSLKEYLOGFILE", "CLAUDECODE", "QUOR_BUNDLES_ROOT",
                              "QUOR_SIDECAR_NODE_BIN", "QUOR_SIDECAR_APP_DIR", "QUOR_BROWSER_RUNTIME_DIR"}) {
    EXPECT_EQ(values.count(removed), 0u) << removed;
  }
  // The daemon's PATH is the login shell's output as printed, not augmented.
  EXPECT_EQ(values.at("PATH"), "/login/bin:/usr/bin:/bin");
  EXPECT_EQ(values.at("TAMSEL_LAUNCH_MODE"), "desktop");
  EXPECT_EQ(values.at("TAMSEL_DATA_DIR"), "/kept");

  const std::string python = (install_ / "python" / "bin" / "python3").string();
  // The order is fixed: interpreter found, login PATH, then the three runtimes that are absent,
  // then the start with its pid.
  const std::vector<std::string> expected_log = {
      "[shell] using bundled Python: " + python,
      "[shell] PATH from " + login_shell_.string() + " : /login/bin:/usr/bin:/bin",
      "[shell] bundled skills not found at " + (install_ / "bundles").string() + ", skipping env",
      "[shell] bundled WhatsApp sidecar not found under " + install_.string() + ", skipping env",
      "[shell] bundled browser runtime not found under " + install_.string() + ", skipping env",
      "[shell] quord started (pid=" + std::to_string(child->pid()) + ", python=" + python + ")",
  };
  EXPECT_EQ(log.lines_starting("[shell] "), expected_log);
}

// The cases fix the rules. The bundles entry counts whether it is a file or a folder. The sidecar
// variables need both node/node and the sidecar's index.js. The browser variable needs cli.js to
// be a file. No partial set of sidecar variables is ever made.
TEST_F(SpawnQuord, PointsTheDaemonAtTheRuntimesThatShip) {
  struct Case {
    const char* name;
    std::vector<std::string> files, folders;  // below the install folder
    std::map<std::string, std::string> expected;  // variable -> path below the install folder
  };
  const std::string cli = "browser-runtime/node_modules/@playwright/mcp/cli.js";
  const std::vector<Case> cases = {
      {"everything", {"node/node", "whatsapp-sidecar/index.js", cli}, {"bundles"},
       {{"QUOR_BUNDLES_ROOT", "bundles"},
        {"QUOR_SIDECAR_NODE_BIN", "node/node"},
        {"QUOR_SIDECAR_APP_DIR", "whatsapp-sidecar"},
        {"QUOR_BROWSER_RUNTIME_DIR", "browser-runtime"}}},
      {"bundles as a plain file still counts", {"bundles"}, {}, {{"QUOR_BUNDLES_ROOT", "bundles"}}},
      {"sidecar without its script", {"node/node"}, {"whatsapp-sidecar"}, {}},
      {"sidecar script without node", {"whatsapp-sidecar/index.js"}, {}, {}},
      {"cli.js that is a folder", {}, {cli}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The install folder is rebuilt for each case so files from an earlier case cannot satisfy a
    // later one.
    std::filesystem::remove_all(install_);
    fake_python();
    for (const auto& file : c.files) write_file(install_ / file, "x");
    for (const auto& folder : c.folders) std::filesystem::create_directories(install_ / folder);
    StderrCapture log;
    const auto tail = make_tail();
    auto child = spawn_quord(install_, tail, 0);
    ASSERT_TRUE(child.has_value()) << child.error();
    // Waiting lets the report be complete before it is read.
    child->wait();
    auto values = reported_environment();
    for (const char* name :
         {"QUOR_BUNDLES_ROOT", "QUOR_SIDECAR_NODE_BIN", "QUOR_SIDECAR_APP_DIR", "QUOR_BROWSER_RUNTIME_DIR"}) {
      const auto expected = c.expected.find(name);
      if (expected == c.expected.end()) {
        EXPECT_EQ(values.count(name), 0u) << name;
      } else {
        EXPECT_EQ(values[name], (install_ / expected->second).string()) << name;
      }
    }
    // The node binary's path is also logged, one line, when it is exported.
    if (c.expected.contains("QUOR_SIDECAR_NODE_BIN")) {
      EXPECT_NE(log.text().find("[shell] QUOR_SIDECAR_NODE_BIN=" + (install_ / "node/node").string() + "\n"),
                std::string::npos);
    }
  }
}

// Both early failures return a message for the user and log no "[shell] " line at all.
TEST_F(SpawnQuord, ExplainsWhyItCouldNotStart) {
  const auto tail = make_tail();
  {
    StderrCapture log;
    EXPECT_EQ(spawn_quord(std::nullopt, tail, 0).error(),
              "Tamsel couldn't find its install folder, so it can't start its bundled Python. Reinstall Tamsel.");
    EXPECT_EQ(spawn_quord(install_, tail, 0).error(),
              "Tamsel's bundled Python is missing: " + (install_ / "python/bin/python3").string() +
                  ". If Tamsel is still installing or updating, wait for it to finish, then click Retry. Otherwise, "
                  "reinstall Tamsel.");
    EXPECT_TRUE(log.lines_starting("[shell] ").empty()) << log.text();
  }
  // A present but non-executable interpreter fails at exec. The error text comes back with the
  // interpreter path and is also logged.
  write_file(install_ / "python" / "bin" / "python3", "not a program");  // present but not executable
  StderrCapture log;
  const std::string python = (install_ / "python/bin/python3").string();
  EXPECT_EQ(spawn_quord(install_, tail, 0).error(), "Permission denied (Python: " + python + ")");
  EXPECT_NE(log.text().find("[shell] failed to start quord: Permission denied (python=" + python + ")\n"),
            std::string::npos)
      << log.text();
}

// The daemon sleeps, so it is still running when the injected start_thread fails. spawn_quord has
// already logged the start, so it must kill the daemon and reap it before returning the error.
TEST_F(SpawnQuord, ADaemonWhoseOutputCannotBeWatchedIsNotKept) {
  fake_python("exec sleep 300\n");
  StderrCapture log;
  const auto tail = make_tail();
  const LaunchSettings no_threads{
      .start_thread = [](ThreadWork) -> std::expected<void, std::string> {
        return std::unexpected("Resource temporarily unavailable");
      }};
  const auto child = spawn_quord(install_, tail, 0, no_threads);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "Tamsel couldn't watch quord's output: Resource temporarily unavailable (Python: " +
                               (install_ / "python/bin/python3").string() + ")");
  const std::string started = "[shell] quord started (pid=";
  const auto lines = log.lines_starting(started);
  ASSERT_EQ(lines.size(), 1u) << log.text();
  // std::stoi stops at the ',' that follows the pid in the log line.
  const pid_t pid = std::stoi(lines[0].substr(started.size()));
  // Killed and collected: not even a zombie is left.
  EXPECT_EQ(::kill(pid, 0), -1);
  // ESRCH, and not a zombie, shows the child was collected too.
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tamsel::supervisor
