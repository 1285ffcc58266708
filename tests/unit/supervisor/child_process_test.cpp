#include "supervisor.h"
#include "test_support.h"

#include <sys/prctl.h>
#include <sys/wait.h>

namespace tamsel::supervisor {
namespace {

using namespace std::chrono_literals;
using tamsel::testing::process_runs;

const std::string helper = SUPERVISOR_TEST_BINARY_DIR "/tied_child_helper";

// Waits for `pid` (a child, or an orphan handed to us as subreaper) to end; its wait status.
std::optional<int> wait_at_most(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// A child started with a parent-death signal ends with its parent, however the parent ends,
// and not when the thread that started it ends.
TEST(TiedChild, EndsWithItsParentHoweverTheParentEnds) {
  // Orphans come to this test process, so that it can see how they ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct {
    const char* name;
    bool killed;
  } const cases[] = {{"the parent is killed", true}, {"the parent exits", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = make_pipe();
    auto input = make_pipe();
    ASSERT_TRUE(output && input);
    auto parent = spawn_child({.program = helper,
                               .argv = {helper, "/bin/sleep", "300"},
                               .descriptors = {{input->read.get(), STDIN_FILENO}, {output->write.get(), STDOUT_FILENO}}});
    ASSERT_TRUE(parent.has_value());
    input->read.reset();
    output->write.reset();
    char line[64] = {};
    ASSERT_GT(::read(output->read.get(), line, sizeof line - 1), 0);
    pid_t tied = -1;
    ASSERT_EQ(std::sscanf(line, "child %d", &tied), 1) << line;

    // The thread that started it is long gone; the child runs on while its parent does.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(process_runs(tied));
    if (c.killed) {
      parent->send_signal(SIGKILL);
    } else {
      input->write.reset();
    }
    ASSERT_TRUE(parent->wait().has_value());
    const auto status = wait_at_most(tied, 10s);
    ASSERT_TRUE(status.has_value()) << "the child outlived its parent";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << describe_wait_status(*status);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(TiedChild, AStartThatFailsIsReportedWithItsError) {
  tamsel::testing::TempDir dir;
  tamsel::testing::write_file(dir / "not-a-program", "#!/bin/sh\n");
  struct {
    std::string program;
    int error;
  } const cases[] = {{"/nonexistent/program", ENOENT}, {(dir / "not-a-program").string(), EACCES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto child = spawn_child({.program = c.program, .argv = {c.program}, .parent_death_signal = SIGTERM});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), c.error);
  }
}

}  // namespace
}  // namespace tamsel::supervisor
