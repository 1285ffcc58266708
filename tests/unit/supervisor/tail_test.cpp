/*
 * Tests the standard-error relay. relay() feeds bytes through a pipe into pump_stderr, which runs
 * on a thread, writes a tagged copy of each line to a descriptor and keeps recent lines in a tail
 * that stderr_snapshot reads. reset_tail empties the tail and starts a new generation, and lines
 * pumped under an older generation are relayed but not kept. The cases cover the fifty-line cap,
 * line splitting, byte repair and redaction, capping of overlong lines, and carrying on once the
 * relay target has closed.
 */
#include "supervisor.h"
#include "test_support.h"

#include <thread>

namespace tamsel::supervisor {
namespace {

using tamsel::testing::read_file;
using tamsel::testing::TempDir;

// Feeds `bytes` through a pipe into the relay, relaying into a file, and returns what the
// relay wrote there.
std::string relay(const std::string& bytes, const TailHandle& tail, std::uint64_t generation, int relay_fd = -2) {
  // A relay_fd of -2 means relay into a scratch file opened here; any other value is written to
  // directly, and no file is opened.
  TempDir dir;
  const auto relayed = dir.path() / "relayed";
  const UniqueFd file(relay_fd == -2 ? ::open(relayed.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1);
  const int out = relay_fd == -2 ? file.get() : relay_fd;
  auto pipe = make_pipe();
  EXPECT_TRUE(pipe.has_value());
  // The pump reads on its own thread so the writes below cannot stall on a full pipe; it gets the
  // read end by move and stops at end of file.
  std::thread pump([&] { pump_stderr(std::move(pipe->read), tail, generation, out); });
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // Writes at most 1000 bytes at a time and advances by what was actually written, so partial
    // writes are resent; a failed write stops the feeding.
    const ssize_t written = ::write(pipe->write.get(), rest.data(), std::min<std::size_t>(rest.size(), 1000));
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // Closing the write end is what gives the pump its end of file; without it the join would wait
  // forever.
  pipe->write.reset();
  pump.join();
  return read_file(relayed);
}

TEST(Tail, KeepsTheLastFiftyLinesOldestFirst) {
  const auto tail = make_tail();
  EXPECT_TRUE(stderr_snapshot(tail).empty());
  // Lines are kept only when the pump carries the generation that reset_tail returned.
  const auto generation = reset_tail(tail);
  std::string output;
  for (int i = 1; i <= 60; ++i) output += "line " + std::to_string(i) + "\n";
  const auto relayed = relay(output, tail, generation);

  const auto lines = stderr_snapshot(tail);
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front(), "line 11");
  EXPECT_EQ(lines.back(), "line 60");
  EXPECT_TRUE(relayed.starts_with("[quord] line 1\n[quord] line 2\n"));
  EXPECT_TRUE(relayed.ends_with("[quord] line 60\n"));
}

TEST(Tail, SplitsLinesTheWayTheDaemonWroteThem) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
      {"lone cr stays", "a\rb\n", {"a\rb"}},
      {"unterminated last line", "one\ntwo", {"one", "two"}},
      {"empty lines count", "\n\nx\n", {"", "", "x"}},
      {"invalid bytes become replacement characters", "bad \xff byte\n", {"bad \xEF\xBF\xBD byte"}},
      {"a socket address keeps its token to itself", "GET /agents/a/chat?token=s3cret 101\n",
       {"GET /agents/a/chat?token=[redacted] 101"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tail = make_tail();
    // Generation 0 on a fresh tail needs no reset_tail, as the kept lines show.
    relay(c.output, tail, 0);
    EXPECT_EQ(stderr_snapshot(tail), c.lines);
  }
}

TEST(Tail, CapsAnEndlessLineAndCarriesOn) {
  const auto tail = make_tail();
  const std::string huge(tail_line_limit * 3, 'x');
  // Each overlong line is cut to tail_line_limit bytes, and the rest up to its newline is dropped
  // rather than split into more lines, so 3 lines result; the last one is kept even without a
  // newline.
  relay(huge + "\nafter\n" + huge, tail, 0);
  const auto lines = stderr_snapshot(tail);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(tail_line_limit, 'x'));
  EXPECT_EQ(lines[1], "after");
  EXPECT_EQ(lines[2], std::string(tail_line_limit, 'x'));
}

TEST(Tail, LinesOfAnEarlierLaunchAreRelayedButNotKept) {
  const auto tail = make_tail();
  const auto old_generation = reset_tail(tail);
  relay("old one\n", tail, old_generation);
  // A reset empties the tail and raises the generation by one; a pump still on the old generation
  // keeps relaying, but it no longer adds to the tail.
  const auto new_generation = reset_tail(tail);
  EXPECT_EQ(new_generation, old_generation + 1);
  EXPECT_TRUE(stderr_snapshot(tail).empty());

  const auto relayed = relay("old two\n", tail, old_generation);
  EXPECT_EQ(relayed, "[quord] old two\n");
  relay("new\n", tail, new_generation);
  EXPECT_EQ(stderr_snapshot(tail), std::vector<std::string>{"new"});
}

TEST(Tail, KeepsDrainingWhenTheRelayTargetIsGone) {
  // A pipe whose reader has gone: every relayed write fails with EPIPE (and would raise SIGPIPE).
  auto gone = make_pipe();
  ASSERT_TRUE(gone.has_value());
  gone->read.reset();
  const auto tail = make_tail();
  std::string output;
  for (int i = 1; i <= 3000; ++i) output += "line " + std::to_string(i) + "\n";  // more than a pipe holds
  // The test passes only if the pump keeps reading after each relayed write fails and SIGPIPE does
  // not end the process, so the last line still reaches the tail.
  relay(output, tail, 0, gone->write.get());
  const auto lines = stderr_snapshot(tail);
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.back(), "line 3000");
}

}  // namespace
}  // namespace tamsel::supervisor
