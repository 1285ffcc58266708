/*
 * Tests probe_listener, which asks whatever listens on a loopback port for its identity, using the
 * user's token, and classifies it as Free, Ours or Other with a reason. FakeServer replies with a
 * fixed answer and records the bytes it received; TokenHome provides the token the probe reads.
 * The tests pin the exact request, the parsing of the answer, redaction, the deadline, and the
 * refusal to send anything without a usable token or to a listener of another user.
 * ForeignListener forks a real listener that can run under another uid. loopback_server_owner is
 * tested on hand-written /proc/net/tcp and tcp6 text.
 */
#include "supervisor.h"
#include "test_support.h"

#include <bit>
#include <sys/wait.h>

namespace tamsel::supervisor {
namespace {

using namespace std::chrono_literals;
using tamsel::testing::FakeServer;
using tamsel::testing::http_answer;
using tamsel::testing::quord_identity_body;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;
using tamsel::testing::TokenHome;

// With no trusted_owner given, the probe falls back on its own default for whose listener may get
// the token.
ProbeResult probe_port(std::uint16_t port, std::optional<uid_t> owner = std::nullopt) {
  return probe_listener(500ms, ProbeSettings{.port = port, .trusted_owner = owner});
}

// With no listener, the outcome is Free and no reason is given.
TEST(ProbeListener, NothingListeningIsFree) {
  TokenHome home;
  const auto found = probe_port(tamsel::testing::unused_port());
  EXPECT_EQ(found.outcome, ProbeOutcome::Free);
  EXPECT_EQ(found.reason, "");
}

TEST(ProbeListener, OnlyACompatibleDaemonIsOursAndEveryRefusalSaysWhy) {
  TokenHome home;
  // 60000 spaces of padding keep the answer under the 65536-byte limit, while 70000 push it over.
  const std::string padded_identity = quord_identity_body + std::string(60000, ' ');
  const std::string oversized_identity = quord_identity_body + std::string(70000, ' ');
  const auto bad_status = [](const std::string& shown) {
    return "the answer's status line \"" + shown + "\" is not an HTTP/1.x 200 status line";
  };
  const std::string not_quord = "the answer does not identify a compatible quord";
  struct Case {
    const char* name;
    std::string answer;
    std::string reason;  // empty: the daemon is ours
  };
  // A status line passes only as HTTP/1.0 or 1.1, code 200, followed by a space; the reason text
  // may be empty. The body must be a JSON object with exactly matching service and protocol
  // strings.
  const std::vector<Case> cases = {
      {"identity over HTTP/1.0", http_answer("HTTP/1.0 200 OK", quord_identity_body), ""},
      {"identity over HTTP/1.1", http_answer("HTTP/1.1 200 OK", quord_identity_body), ""},
      {"status line ending in the space", http_answer("HTTP/1.1 200 ", quord_identity_body), ""},
      {"large but within the limit", http_answer("HTTP/1.0 200 OK", padded_identity), ""},
      {"over 65536 bytes", http_answer("HTTP/1.0 200 OK", oversized_identity), "the answer is larger than 65536 bytes"},
      {"nothing after the code", http_answer("HTTP/1.1 200", quord_identity_body), bad_status("HTTP/1.1 200")},
      {"HTTP/2", http_answer("HTTP/2 200", quord_identity_body), bad_status("HTTP/2 200")},
      {"no content", http_answer("HTTP/1.1 204 No Content", quord_identity_body), bad_status("HTTP/1.1 204 No Content")},
      {"token refused", http_answer("HTTP/1.1 401 Unauthorized", quord_identity_body),
       bad_status("HTTP/1.1 401 Unauthorized")},
      // What a foreign service says reaches the log as one line that cannot drive a terminal.
      {"control characters in the status line", http_answer("HTTP/1.1 500 \x1b[2J\tgone", quord_identity_body),
       bad_status("HTTP/1.1 500 ?[2J?gone")},
      {"arbitrary JSON", http_answer("HTTP/1.0 200 OK", R"({"ok":true})"), not_quord},
      {"other protocol", http_answer("HTTP/1.0 200 OK", R"({"service":"quord","protocol":"tamsel.quord/2"})"),
       not_quord},
      {"service differs in case", http_answer("HTTP/1.0 200 OK", R"({"service":"Quord","protocol":"tamsel.quord/1"})"),
       not_quord},
      {"members of the wrong type", http_answer("HTTP/1.0 200 OK", R"({"service":["quord"],"protocol":"tamsel.quord/1"})"),
       not_quord},
      {"identity inside an array", http_answer("HTTP/1.0 200 OK", "[" + quord_identity_body + "]"), not_quord},
      {"a web page", http_answer("HTTP/1.0 200 OK", "<html>hello</html>"), "the answer's body is not JSON"},
      {"headers never end", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n" + quord_identity_body,
       "the answer has no end of headers"},
      {"three bytes", "HTT", "the answer is too short to be HTTP"},
      {"closed without a word", "", "the connection closed without an answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({.response = c.answer});
    const auto found = probe_port(server.port());
    EXPECT_EQ(found.outcome, c.reason.empty() ? ProbeOutcome::Ours : ProbeOutcome::Other);
    EXPECT_EQ(found.reason, c.reason);
    // Each probe opens exactly one connection, whatever the answer.
    EXPECT_EQ(server.connections(), 1);
  }
}

TEST(ProbeListener, SendsExactlyTheIdentityRequest) {
  TokenHome home("tok-123");
  FakeServer server({.response = http_answer("HTTP/1.0 200 OK", quord_identity_body)});
  ASSERT_EQ(probe_port(server.port()).outcome, ProbeOutcome::Ours);
  // The request uses HTTP/1.0 with Connection: close, so the answer ends when the server closes
  // the connection.
  EXPECT_EQ(server.received(), "GET /identity HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                   "\r\nAuthorization: Bearer tok-123\r\nConnection: close\r\n\r\n");
}

// A missing token file puts the read error into the reason. A token with CR or LF would add header
// lines, so it is refused before anything is sent.
TEST(ProbeListener, WithoutAUsableTokenNothingIsSent) {
  TempDir dir;
  ScopedEnv env{{"TAMSEL_DATA_DIR", dir.path().string()}};
  const auto token_file = dir.path() / "auth/quord_token.json";
  struct Case {
    const char* name;
    std::optional<std::string> token_file;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no token file", std::nullopt,
       "no token to identify with: read " + token_file.string() + ": No such file or directory"},
      {"token with a line break", R"({"token":"abc\r\nX-Injected: 1"})", "the token contains a line break"},
      {"token with a bare line feed", R"({"token":"abc\ndef"})", "the token contains a line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The auth folder is cleared each case so the previous case's token cannot be used.
    std::filesystem::remove_all(dir.path() / "auth");
    if (c.token_file) tamsel::testing::write_file(token_file, *c.token_file);
    FakeServer server({.response = http_answer("HTTP/1.0 200 OK", quord_identity_body)});
    const auto found = probe_port(server.port());
    EXPECT_EQ(found.outcome, ProbeOutcome::Other);
    EXPECT_EQ(found.reason, c.reason);
    EXPECT_EQ(server.received(), "");
  }
}

TEST(ProbeListener, AListenerThatEchoesTheTokenDoesNotGetItIntoTheReason) {
  TokenHome home("tok-echoed-4711");
  FakeServer server({.response = http_answer("HTTP/1.1 403 you sent tok-echoed-4711", "{}")});
  const auto found = probe_port(server.port());
  EXPECT_EQ(found.outcome, ProbeOutcome::Other);
  // The token echoed in the status line is replaced by "[redacted]" before it reaches the reason.
  EXPECT_EQ(found.reason, "the answer's status line \"HTTP/1.1 403 you sent [redacted]\" is not an HTTP/1.x 200 status line");
}

TEST(ProbeListener, AnAnswerThatNeverEndsIsCutAtTheDeadline) {
  TokenHome home;
  // The server keeps the connection open for 6s without closing it, so the answer never ends.
  FakeServer server({.response = http_answer("HTTP/1.0 200 OK", quord_identity_body), .hold_open = 6s});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_port(server.port()).reason, "no complete answer within 2000 ms");
  const auto took = std::chrono::steady_clock::now() - started;
  // The probe gives up at its own 2000 ms limit; the bounds allow for scheduling delay.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4500ms);
}

TEST(ProbeListener, TheTokenGoesOnlyToAListenerOfThisUser) {
  TokenHome home;
  FakeServer server({.response = http_answer("HTTP/1.0 200 OK", quord_identity_body)});
  // A trusted owner one above the real uid makes the probe refuse. The reason names the listener's
  // actual owner, and nothing is sent.
  const auto refused = probe_port(server.port(), ::geteuid() + 1);
  EXPECT_EQ(refused.outcome, ProbeOutcome::Other);
  EXPECT_EQ(refused.reason, "the listener belongs to user " + std::to_string(::geteuid()) + ", not to user " +
                                std::to_string(::geteuid() + 1));
  EXPECT_EQ(server.received(), "");
  EXPECT_EQ(probe_port(server.port(), ::geteuid()).outcome, ProbeOutcome::Ours);
}

// A listener in a child process, optionally running as another user. Reports through a pipe how
// many request bytes reached it.
struct ForeignListener {
  // The pipe carries two values from the child: first the bound port, then how many request bytes
  // arrived.
  explicit ForeignListener(std::optional<uid_t> run_as) {
    int report[2];
    if (::pipe(report) != 0) throw std::runtime_error("pipe");
    // The answer is built before fork so the child does no allocation.
    static const std::string answer = http_answer("HTTP/1.0 200 OK", quord_identity_body);
    pid = ::fork();
    if (pid == 0) {
      // Only system calls from here on: the test process has other threads.
      ::close(report[0]);
      // setgid comes before setuid because a process that has dropped root can no longer change
      // its group.
      if (run_as && (::setgid(*run_as) != 0 || ::setuid(*run_as) != 0)) ::_exit(2);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The zeroed address leaves port 0, so the kernel picks a free port, read back by
      // getsockname.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
      socklen_t length = sizeof address;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      const std::uint16_t bound = ntohs(address.sin_port);
      (void)!::write(report[1], &bound, sizeof bound);
      const int client = ::accept(fd, nullptr, nullptr);
      pollfd in{client, POLLIN, 0};
      int received = 0;
      char buffer[1024];
      // The child waits up to 1s for request bytes. If none arrive, received stays 0; a peer that
      // closes without sending also gives 0.
      if (::poll(&in, 1, 1000) > 0) received = static_cast<int>(::recv(client, buffer, sizeof buffer, 0));
      (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
      (void)!::write(report[1], &received, sizeof received);
      ::_exit(0);
    }
    ::close(report[1]);
    report_fd = report[0];
    // A port of 0 tells the test the child failed before it could report.
    if (::read(report_fd, &port, sizeof port) != sizeof port) port = 0;
  }
  // The child is killed and reaped even if it already exited, so no zombie is left.
  ~ForeignListener() {
    ::close(report_fd);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  int bytes_received() {
    int received = -1;
    // The read blocks until the child reports. A closed pipe or a short read gives -1.
    return ::read(report_fd, &received, sizeof received) == sizeof received ? received : -1;
  }
  pid_t pid = -1;
  int report_fd = -1;
  std::uint16_t port = 0;
};

TEST(ProbeListener, AListenerOfAnotherUserGetsNoToken) {
  // Running a listener as another uid takes root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  TokenHome home;
  struct Case {
    const char* name;
    std::optional<uid_t> run_as;
    ProbeOutcome expected;
    bool token_sent;
  };
  const std::vector<Case> cases = {
      {"same user", std::nullopt, ProbeOutcome::Ours, true},
      {"nobody", 65534, ProbeOutcome::Other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForeignListener listener(c.run_as);
    ASSERT_NE(listener.port, 0);
    // No trusted_owner is passed, so uid 65534 must be refused by the default alone, with no
    // request bytes reaching it.
    EXPECT_EQ(probe_listener(5s, ProbeSettings{.port = listener.port}).outcome, c.expected);
    const int received = listener.bytes_received();
    if (c.token_sent) {
      EXPECT_GT(received, 0);
    } else {
      EXPECT_EQ(received, 0);
    }
  }
}

TEST(LoopbackServerOwner, ReadsTheKernelsSocketTables) {
  // The addresses below are written as the kernel prints them on little-endian machines.
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "tables below are little-endian";
  const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
  // Each row puts the uid in the column that follows the timer and retransmit fields, after state
  // and queues.
  const auto row = [](const std::string& local, const std::string& remote, const std::string& state, int uid) {
    return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " +
           std::to_string(uid) + "        0 4242 1 0000000000000000 20 4 30 10 -1\n";
  };
  const std::string loopback_server = "0100007F:1F40";  // 127.0.0.1:8000
  const std::string loopback_client = "0100007F:C350";  // 127.0.0.1:50000
  const std::string nowhere = "00000000:0000";
  const std::string v6_mapped_server = "0000000000000000FFFF00000100007F:1F40";
  const std::string v6_mapped_client = "0000000000000000FFFF00000100007F:C350";
  const std::string v6_any = "00000000000000000000000000000000:1F40";
  const std::string v6_nowhere = "00000000000000000000000000000000:0000";
  struct Case {
    const char* name;
    std::string tcp, tcp6;
    std::optional<uid_t> expected;
  };
  // An accepted connection whose local end is the server port wins over a listener. Wildcard,
  // dual-stack and v4-mapped rows count. The client's own end, other ports, other addresses and
  // garbled rows do not, and empty tcp6 text is allowed.
  const std::vector<Case> cases = {
      {"accepted socket wins over the listener",
       header + row("00000000:1F40", nowhere, "0A", 0) + row(loopback_server, loopback_client, "01", 1000), header,
       1000},
      {"loopback listener", header + row(loopback_server, nowhere, "0A", 7), header, 7},
      {"wildcard listener", header + row("00000000:1F40", nowhere, "0A", 8), header, 8},
      {"dual-stack listener", header, header + row(v6_any, v6_nowhere, "0A", 5), 5},
      {"accepted on a dual-stack listener", header, header + row(v6_mapped_server, v6_mapped_client, "01", 9), 9},
      {"our own end is not the server", header + row(loopback_client, loopback_server, "01", 3), header,
       std::nullopt},
      {"listener on another port", header + row("0100007F:1F41", nowhere, "0A", 4), header, std::nullopt},
      {"listener on another address", header + row("0200007F:1F40", nowhere, "0A", 4), header, std::nullopt},
      {"garbled rows", header + "   0: zz:1F40 nowhere 0A\n" + row("0100007F", nowhere, "0A", 4), "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 8000 is the server port and 50000 the client port that match the rows above.
    EXPECT_EQ(loopback_server_owner(c.tcp, c.tcp6, 8000, 50000), c.expected);
  }
}

}  // namespace
}  // namespace tamsel::supervisor
