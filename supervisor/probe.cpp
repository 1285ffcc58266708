#include "probe.h"

#include "data_dir.h"
#include "identity.h"
#include "log.h"
#include "text.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tamsel::supervisor {
namespace {

using Clock = std::chrono::steady_clock;

// An address as the kernel's tables print it, widened to 16 bytes (IPv4 as ::ffff:a.b.c.d).
using Address = std::array<unsigned char, 16>;

constexpr Address mapped_ipv4(std::array<unsigned char, 4> v4) {
  // The ::ffff: form lets an IPv4 row be compared with the same type and constants as an IPv6 row.
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, v4[0], v4[1], v4[2], v4[3]};
}
constexpr Address loopback_v4 = mapped_ipv4({127, 0, 0, 1});
constexpr Address any_v4 = mapped_ipv4({0, 0, 0, 0});
// All zero bytes is the IPv6 wildcard "::", which is_loopback_listener counts as reaching
// 127.0.0.1.
constexpr Address any_v6 = {};

struct SocketRow {
  Address local{}, remote{};
  std::uint16_t local_port = 0, remote_port = 0;
  int state = 0;
  uid_t uid = 0;
  unsigned long inode = 0;  // 0 when the row does not say
};

// The state column is parsed as hexadecimal below, so it compares directly with this.
constexpr int tcp_listen_state = 0x0A;

// "0100007F:24C2": the address as the kernel's native-order 32-bit words, then the port.
bool parse_endpoint(std::string_view text, bool ipv6, Address& address, std::uint16_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex_address = text.substr(0, colon);
  const std::string_view hex_port = text.substr(colon + 1);
  const std::size_t words = ipv6 ? 4 : 1;
  // Each word needs exactly 8 hex digits: 8 in all for IPv4, 32 for IPv6; any other length rejects
  // the row.
  if (hex_address.size() != words * 8) return false;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word = 0;
    const auto piece = hex_address.substr(w * 8, 8);
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + 8, word, 16);
    if (error != std::errc{} || end != piece.data() + 8) return false;
    // Copying each native-order word back as bytes restores the address's byte order on the host
    // that printed the table.
    std::memcpy(bytes.data() + w * 4, &word, 4);
  }
  address = ipv6 ? bytes : mapped_ipv4({bytes[0], bytes[1], bytes[2], bytes[3]});
  unsigned value = 0;
  const auto [end, error] = std::from_chars(hex_port.data(), hex_port.data() + hex_port.size(), value, 16);
  // The port must use up every digit and fit in 16 bits; otherwise the row is skipped.
  if (error != std::errc{} || end != hex_port.data() + hex_port.size() || value > 0xFFFF) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

std::vector<SocketRow> parse_table(std::string_view table, bool ipv6) {
  std::vector<SocketRow> rows;
  std::istringstream lines{std::string(table)};
  std::string line;
  // The first line holds column titles and is dropped unread.
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    // Rows with fewer than eight fields are skipped; the uid is the eighth field.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    SocketRow row;
    unsigned state_value = 0;
    unsigned long uid_value = 0;
    if (!parse_endpoint(local, ipv6, row.local, row.local_port) ||
        !parse_endpoint(remote, ipv6, row.remote, row.remote_port) ||
        std::from_chars(state.data(), state.data() + state.size(), state_value, 16).ec != std::errc{} ||
        std::from_chars(uid.data(), uid.data() + uid.size(), uid_value, 10).ec != std::errc{}) {
      continue;
    }
    row.state = static_cast<int>(state_value);
    row.uid = static_cast<uid_t>(uid_value);
    std::string timeout, inode;
    // The inode follows the timeout field. If it is missing or unreadable, from_chars leaves it 0
    // and loopback_listener_inodes drops the row.
    if (fields >> timeout >> inode) std::from_chars(inode.data(), inode.data() + inode.size(), row.inode, 10);
    rows.push_back(row);
  }
  return rows;
}

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty text, and so no rows.
  text << in.rdbuf();
  return text.str();
}

// Why the listener cannot be used, for the log; nothing when it can.
using Refusal = std::optional<std::string>;

// What a foreign service said, fit for one log line: control characters masked, length capped.
std::string shown_for_log(std::string_view text) {
  std::string shown = utf8_lossy(text);
  for (char& c : shown) {
    // After the lossy UTF-8 pass, control bytes and DEL become '?', so foreign text cannot break
    // or forge log lines; bytes from 0x80 up are kept as parts of characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return truncate_for_log(shown);
}

std::string milliseconds_text(std::chrono::milliseconds duration) { return std::to_string(duration.count()) + " ms"; }

enum class ConnectResult { Connected, Refused, Failed };

struct Connection {
  ConnectResult result;
  std::string failure;  // for Failed
};

Connection connect_with_timeout(int fd, const sockaddr_in& address, std::chrono::milliseconds timeout) {
  const auto failed = [](std::string why) { return Connection{ConnectResult::Failed, std::move(why)}; };
  // The descriptor does not block, so connect usually fails with EINPROGRESS; an immediate success
  // or refusal is handled at once.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return {ConnectResult::Connected};
  if (errno == ECONNREFUSED) return {ConnectResult::Refused};
  // EINTR is treated like EINPROGRESS: the connection goes on in the background and poll waits for
  // it.
  if (errno != EINPROGRESS && errno != EINTR) return failed("could not connect: " + os_error_text(errno));
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is recomputed on each pass, so retries after EINTR never stretch the timeout.
    if (left.count() <= 0) return failed("no connection within " + milliseconds_text(timeout));
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return failed("could not wait for the connection: " + os_error_text(errno));
    if (polled == 0) return failed("no connection within " + milliseconds_text(timeout));
    int error = 0;
    socklen_t length = sizeof error;
    // Once the socket is writable, SO_ERROR says how the connection ended, and a refusal maps to
    // Refused, as on the direct path.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return failed("could not connect: " + os_error_text(errno));
    }
    if (error == 0) return {ConnectResult::Connected};
    if (error == ECONNREFUSED) return {ConnectResult::Refused};
    return failed("could not connect: " + os_error_text(error));
  }
}

Refusal send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  // The message names the whole exchange deadline because sending and receiving share one
  // deadline.
  const std::string late = "the identity request could not be sent within " + milliseconds_text(probe_exchange_deadline);
  while (!bytes.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return late;
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return late;
    if (polled < 0) return "could not send the identity request: " + os_error_text(errno);
    // MSG_NOSIGNAL makes a peer that closes mid-send give EPIPE, a reported failure, instead of
    // SIGPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      // EAGAIN after poll said writable simply polls again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return "could not send the identity request: " + os_error_text(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return std::nullopt;
}

// The whole answer until the peer closes, or why there is none: late, broken or too large.
std::expected<std::string, std::string> receive_answer(int fd, Clock::time_point deadline) {
  const std::string late = "no complete answer within " + milliseconds_text(probe_exchange_deadline);
  std::string answer;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(late);
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return std::unexpected(late);
    if (polled < 0) return std::unexpected("could not read the answer: " + os_error_text(errno));
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected("could not read the answer: " + os_error_text(errno));
    }
    // The request asks for Connection: close, so the answer is whole only when the peer closes its
    // end.
    if (got == 0) return answer;
    answer.append(chunk, static_cast<std::size_t>(got));
    // The check follows the append, so an answer of exactly the limit is accepted and a larger one
    // is refused as soon as it is seen.
    if (answer.size() > probe_answer_limit) {
      return std::unexpected("the answer is larger than " + std::to_string(probe_answer_limit) + " bytes");
    }
  }
}

Refusal identity_refusal(std::string_view answer) {
  if (answer.empty()) return "the connection closed without an answer";
  // Fewer than 4 bytes cannot hold the "\r\n\r\n" that ends the headers.
  if (answer.size() < 4) return "the answer is too short to be HTTP";
  const auto header_end = answer.find("\r\n\r\n");
  if (header_end == std::string_view::npos) return "the answer has no end of headers";
  const std::string head = utf8_lossy(answer.substr(0, header_end));
  // The status line is the head's first line with any trailing carriage return removed.
  std::string_view status_line = std::string_view(head).substr(0, head.find('\n'));
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  // 13 is the length of each accepted prefix, so the reason phrase may be empty but the space
  // after 200 is required.
  if (status_line.size() < 13 || !(status_line.starts_with("HTTP/1.0 200 ") || status_line.starts_with("HTTP/1.1 200 "))) {
    return "the answer's status line \"" + shown_for_log(status_line) + "\" is not an HTTP/1.x 200 status line";
  }
  const auto body = answer.substr(header_end + 4);
  // Without exceptions, a bad body yields a discarded value rather than a throw.
  const auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return "the answer's body is not JSON";
  if (!is_quord_identity(document)) return "the answer does not identify a compatible quord";
  return std::nullopt;
}

}  // namespace

namespace {

std::vector<SocketRow> parse_tables(std::string_view tcp_table, std::string_view tcp6_table) {
  std::vector<SocketRow> rows = parse_table(tcp_table, false);
  // IPv6 rows follow the IPv4 rows, which sets the order the lookups below search in.
  for (const auto& row : parse_table(tcp6_table, true)) rows.push_back(row);
  return rows;
}

// A socket listening on `port` that a connection to 127.0.0.1 reaches.
bool is_loopback_listener(const SocketRow& row, std::uint16_t port) {
  return row.state == tcp_listen_state && row.local_port == port &&
         (row.local == loopback_v4 || row.local == any_v4 || row.local == any_v6);
}

}  // namespace

std::vector<unsigned long> loopback_listener_inodes(std::string_view tcp_table, std::string_view tcp6_table,
                                                    std::uint16_t port) {
  std::vector<unsigned long> inodes;
  for (const auto& row : parse_tables(tcp_table, tcp6_table)) {
    // Rows without an inode are dropped, since they cannot be matched to a process's sockets.
    if (is_loopback_listener(row, port) && row.inode != 0) inodes.push_back(row.inode);
  }
  return inodes;
}

std::vector<unsigned long> loopback_listener_inodes(std::uint16_t port) {
  return loopback_listener_inodes(read_whole("/proc/net/tcp"), read_whole("/proc/net/tcp6"), port);
}

std::optional<uid_t> loopback_server_owner(std::string_view tcp_table, std::string_view tcp6_table,
                                           std::uint16_t server_port, std::uint16_t client_port) {
  const std::vector<SocketRow> rows = parse_tables(tcp_table, tcp6_table);

  for (const auto& row : rows) {
    // First choice is the server-side row of this very connection, found by the client port. A
    // tcp6 row for an IPv4 connection carries the ::ffff: address and so matches too.
    if (row.local == loopback_v4 && row.local_port == server_port && row.remote == loopback_v4 &&
        row.remote_port == client_port && row.state != tcp_listen_state) {
      return row.uid;
    }
  }
  for (const auto& row : rows) {
    // Otherwise the uid of the first listener on the port in table order is taken.
    if (is_loopback_listener(row, server_port)) return row.uid;
  }
  return std::nullopt;
}

ProbeResult probe_listener(std::chrono::milliseconds connect_timeout) {
  return probe_listener(connect_timeout, ProbeSettings{});
}

ProbeResult probe_listener(std::chrono::milliseconds connect_timeout, const ProbeSettings& settings) {
  const auto other = [](std::string reason) { return ProbeResult{ProbeOutcome::Other, std::move(reason)}; };
  // The socket does not block, so connect_with_timeout can bound the wait.
  const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return other("could not open a socket: " + os_error_text(errno));
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(settings.port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto connection = connect_with_timeout(socket.get(), server, connect_timeout);
  switch (connection.result) {
    case ConnectResult::Refused:
      // Nothing accepts connections on the port, so it is free for a daemon to take.
      return {ProbeOutcome::Free};
    case ConnectResult::Failed:
      return other(std::move(connection.failure));
    case ConnectResult::Connected:
      break;
  }

  // The token opens every door of the daemon: it goes only to a listener of this user.
  sockaddr_in client{};
  socklen_t client_length = sizeof client;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&client), &client_length) != 0) {
    return other("could not read our end of the connection: " + os_error_text(errno));
  }
  // Our own port, from getsockname, lets loopback_server_owner find the row of this exact
  // connection.
  const auto owner = loopback_server_owner(read_whole("/proc/net/tcp"), read_whole("/proc/net/tcp6"), settings.port,
                                           ntohs(client.sin_port));
  // Without a trusted owner in the settings, the process's effective user is the one trusted.
  const uid_t trusted = settings.trusted_owner.value_or(::geteuid());
  if (!owner) return other("the listener's owner is not in the kernel's socket tables");
  if (*owner != trusted) {
    return other("the listener belongs to user " + std::to_string(*owner) + ", not to user " + std::to_string(trusted));
  }

  const auto token = quord_token();
  if (!token) return other("no token to identify with: " + token.error());
  // A line break in the token would end the Authorization header early and put the rest into the
  // request as more lines.
  if (token->find_first_of("\r\n") != std::string::npos) return other("the token contains a line break");

  // One deadline covers both sending and receiving, so the exchange as a whole takes at most
  // probe_exchange_deadline after connecting.
  const auto deadline = Clock::now() + probe_exchange_deadline;
  const std::string request = "GET " + std::string(identity_path) +
                              " HTTP/1.0\r\n"
                              "Host: 127.0.0.1:" +
                              std::to_string(settings.port) +
                              "\r\n"
                              "Authorization: Bearer " +
                              *token +
                              "\r\n"
                              "Connection: close\r\n"
                              "\r\n";
  // From here on a reason may quote what the listener sent back, and a listener may echo the
  // request: the token is taken out of every reason.
  const auto refused_with = [&](std::string_view reason) { return other(redact_value(reason, *token)); };
  if (auto refused = send_all(socket.get(), request, deadline)) return refused_with(*refused);
  const auto answer = receive_answer(socket.get(), deadline);
  if (!answer) return refused_with(answer.error());
  if (auto refused = identity_refusal(*answer)) return refused_with(*refused);
  // Reached only when the owner, the status line and the identity document all passed.
  return {ProbeOutcome::Ours};
}

}  // namespace tamsel::supervisor
