#include "supervisor.h"
#include "test_support.h"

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

// A daemon stand-in: checks its command line, says hello on its error output, then answers the
// identity route with the token it finds where the real daemon would.
constexpr const char* fake_quord_py = R"PY(
import http.server, json, os, signal, sys, time
assert sys.argv[1:4] == ["-m", "quord", "--port"], sys.argv
port = int(sys.argv[4])
if os.environ.get("FAKE_IGNORE_TERM"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
print("fake quord starting", file=sys.stderr, flush=True)
if os.environ.get("FAKE_HELPER"):
    import subprocess
    helper = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("helper pid %d" % helper.pid, file=sys.stderr, flush=True)
time.sleep(float(os.environ.get("FAKE_DELAY", "0")))
token_file = os.path.join(os.environ["TAMSEL_DATA_DIR"], "auth", "quord_token.json")
token = json.load(open(token_file))["token"]
class Identity(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/identity" or self.headers.get("Authorization") != "Bearer " + token:
            self.send_response(401); self.end_headers(); return
        body = json.dumps({"service": "quord", "protocol": "tamsel.quord/1", "version": "test"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", port), Identity)
print("fake quord listening", file=sys.stderr, flush=True)
server.serve_forever()
)PY";

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "login-shell", "#!/bin/sh\necho /usr/bin:/bin\n", true);
    env_.set("SHELL", (dir_ / "login-shell").string());
    for (const char* name : {"FAKE_DELAY", "FAKE_IGNORE_TERM"}) env_.set(name, std::nullopt);
    install_ = dir_ / "install";
    port_ = tamsel::testing::unused_port();
  }

  void install_python(const std::string& body) {
    write_file(install_ / "python" / "bin" / "python3", "#!/bin/sh\n" + body, true);
  }
  void install_fake_quord(const std::string& variables = "") {
    write_file(dir_ / "fake_quord.py", fake_quord_py);
    install_python(variables + "exec /usr/bin/python3 " + (dir_ / "fake_quord.py").string() + " \"$@\"\n");
  }

  std::unique_ptr<QuordProcess> make_state(std::optional<std::filesystem::path> install) {
    return std::make_unique<QuordProcess>(std::move(install), make_tail(),
                                          SupervisorSettings{.launch = {.port = port_}});
  }
  std::unique_ptr<QuordProcess> make_state() { return make_state(install_); }

  std::string port_text() const {
    return "Another or older service is using port " + std::to_string(port_) +
           ". Stop that service in the app or terminal that started it, then click Retry. Tamsel cannot safely "
           "reuse it and has not stopped it.";
  }

  static pid_t started_pid(const StderrCapture& log, std::size_t index = 0) {
    const std::string started = "[shell] quord started (pid=";
    const auto lines = log.lines_starting(started);
    if (lines.size() <= index) return -1;
    return std::stoi(lines[index].substr(started.size()));
  }

  static bool has_line(const StderrCapture& log, const std::string& line) {
    const auto lines = log.lines_starting(line.substr(0, 8));
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  TempDir dir_;
  TokenHome home_;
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
    // The first cycle owns nothing yet and says so.
    EXPECT_EQ(log.lines_starting("[shell] ").at(0), "[shell] quord is external, leaving it running");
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
  EXPECT_TRUE(eventually([&] { return compute_health(*state).status == "running"; }, 15s)) << log.text();
  EXPECT_TRUE(compute_health(*state).log_tail.empty());

  const pid_t pid = started_pid(log);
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

TEST_F(Supervision, ADaemonThatEndsIsReportedWithItsStatusAndLastLines) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"exit code 1", "for i in $(seq 1 60); do echo \"boom $i\" >&2; done\nexit 1\n", "quord exited: exit status: 1"},
      {"killed", "for i in $(seq 1 60); do echo \"boom $i\" >&2; done\nkill -9 $$\n",
       "quord exited: signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_python(c.script);
    StderrCapture log;
    auto state = make_state();
    restart_local_backend(*state);
    ASSERT_TRUE(state->owned());
    BackendHealth health;
    EXPECT_TRUE(eventually([&] {
      health = compute_health(*state);
      return health.status == "failed" && !health.log_tail.empty() && health.log_tail.back() == "boom 60";
    })) << to_json(health);
    EXPECT_EQ(health.error, c.error);
    ASSERT_EQ(health.log_tail.size(), 50u);
    EXPECT_EQ(health.log_tail.front(), "boom 11");
    // The collected status is kept: asking again gives the same answer.
    EXPECT_EQ(to_json(compute_health(*state)), to_json(health));

    StderrCapture stop_log;
    reap(*state);
    EXPECT_EQ(stop_log.lines_starting("[shell] "),
              (std::vector<std::string>{"[shell] stopping quord tree (pid=" + std::to_string(started_pid(log)) + ")",
                                        "[shell] quord exited after SIGTERM"}));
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
  // The user is told the port is taken; the log keeps what the probe found there.
  EXPECT_TRUE(has_line(log, "[shell] not adopting the listener on port " + std::to_string(port_) +
                                ": the answer does not identify a compatible quord"))
      << log.text();
}

TEST_F(Supervision, ACompatibleDaemonIsAdoptedAndLeftRunning) {
  install_python("exit 7\n");
  FakeServer daemon({.response = http_answer("HTTP/1.0 200 OK", quord_identity_body)}, port_);
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  EXPECT_FALSE(state->owned());
  EXPECT_EQ(to_json(compute_health(*state)), R"({"status":"running","error":null,"log_tail":[]})");
  reap(*state);
  state.reset();  // the state's own end stops nothing either
  EXPECT_EQ(log.lines_starting("[shell] "), std::vector<std::string>(3, "[shell] quord is external, leaving it running"));
  const int connections = daemon.connections();
  EXPECT_EQ(connections, 1);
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
  EXPECT_TRUE(eventually([&] { return compute_health(*state).status == "running"; }, 15s));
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
  ASSERT_TRUE(eventually([&] { return compute_health(*state).status == "running"; }, 15s)) << log.text();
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

}  // namespace
}  // namespace tamsel::supervisor
