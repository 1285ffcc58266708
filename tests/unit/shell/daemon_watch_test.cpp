#include "shell/daemon_watch.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tamsel::shell {
namespace {

using namespace std::chrono_literals;
using supervisor::QuordProcess;
using tamsel::testing::pid_after;
using tamsel::testing::StderrCapture;

// Runs the thread's main loop, as the shell's UI thread does, until `condition` holds.
bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool has(const StderrCapture& log, const std::string& line) {
  const auto lines = log.lines_starting("[shell] ");
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class DaemonWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tamsel::testing::write_file(dir_ / "login-shell", "#!/bin/sh\necho /usr/bin:/bin\n", true);
    env_.set("SHELL", (dir_ / "login-shell").string());
    for (const char* name : tamsel::testing::fake_quord_variables) env_.set(name, std::nullopt);
    tamsel::testing::install_fake_quord(dir_ / "install", dir_ / "fake_quord.py");
    quord_ = std::make_unique<QuordProcess>(
        dir_ / "install", supervisor::make_tail(),
        supervisor::SupervisorSettings{.launch = {.port = tamsel::testing::unused_port()},
                                       .restarts = {.pauses = {200ms, 200ms, 200ms}}});
  }
  void TearDown() override { quord_.reset(); }

  pid_t started(std::size_t index) const {
    return pid_after(log_.lines_starting("[shell] "), "[shell] quord started (pid=", index);
  }
  bool running() { return supervisor::compute_health(*quord_).status == "running"; }

  tamsel::testing::TempDir dir_;
  tamsel::testing::TokenHome home_;
  tamsel::testing::ScopedEnv env_;
  StderrCapture log_;
  std::unique_ptr<QuordProcess> quord_;
};

TEST_F(DaemonWatchTest, TheLoopNoticesAKilledDaemonAtOnceAndANewOneAnswers) {
  supervisor::restart_local_backend(*quord_);
  DaemonWatch watch(*quord_);
  watch.sync();
  ASSERT_TRUE(spin_until([&] { return running(); })) << log_.text();
  const pid_t first = started(0);

  // Nobody asks for the health now: the loop alone notices, says how it ended and restarts.
  ::kill(first, SIGKILL);
  const std::string stopped = "[shell] quord (pid=" + std::to_string(first) + ") stopped unexpectedly: was killed by signal 9 (SIGKILL)";
  ASSERT_TRUE(spin_until([&] { return started(1) > 0; })) << log_.text();
  EXPECT_TRUE(has(log_, stopped));
  EXPECT_TRUE(has(log_, "[shell] restarting quord in 200 ms (restart 1 of 3 within 10 minutes)"));
  EXPECT_TRUE(has(log_, "[shell] restarting quord now (restart 1 of 3 within 10 minutes)"));
  EXPECT_TRUE(spin_until([&] { return running(); })) << log_.text();

  // Once stopped, the watch restarts nothing: the application is on its way out.
  watch.stop();
  const pid_t second = started(1);
  ::kill(second, SIGKILL);
  spin_until([] { return false; }, 600ms);
  EXPECT_EQ(started(2), -1) << log_.text();
  EXPECT_EQ(log_.lines_starting("[shell] quord (pid=" + std::to_string(second) + ")").size(), 0u);
}

TEST_F(DaemonWatchTest, RetryDuringThePauseReplacesThePendingRestart) {
  supervisor::restart_local_backend(*quord_);
  DaemonWatch watch(*quord_);
  watch.sync();
  ASSERT_TRUE(spin_until([&] { return running(); })) << log_.text();
  ::kill(started(0), SIGKILL);
  ASSERT_TRUE(spin_until([&] { return quord_->restart_due().has_value(); })) << log_.text();

  // The user's Retry comes first (as the restart_backend command does, then the watch follows).
  supervisor::restart_local_backend(*quord_);
  watch.sync();
  ASSERT_GT(started(1), 0);
  spin_until([] { return false; }, 600ms);  // past the old pause
  EXPECT_EQ(started(2), -1) << log_.text();  // the pending restart went with the Retry
  EXPECT_TRUE(spin_until([&] { return running(); })) << log_.text();
}

}  // namespace
}  // namespace tamsel::shell
