#pragma once
// Who listens on the daemon's port: nobody, a daemon of ours that takes our token, or
// something else that must be left alone.
#include "launch.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tamsel::supervisor {

enum class ProbeOutcome { Free, Ours, Other };

// What the probe found. For `Other` it says why the listener cannot be used, in words for the
// log (never the token); empty otherwise.
struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::Other;
  std::string reason;
};

inline constexpr std::chrono::milliseconds probe_exchange_deadline{2000};
inline constexpr std::size_t probe_answer_limit = 65536;

struct ProbeSettings {
  std::uint16_t port = quord_port;
  // The user whose listener may receive the token; nothing means the shell's own user.
  std::optional<uid_t> trusted_owner;
};

// Probes 127.0.0.1 on the daemon's port.
ProbeResult probe_listener(std::chrono::milliseconds connect_timeout);
ProbeResult probe_listener(std::chrono::milliseconds connect_timeout, const ProbeSettings& settings);

// The owner of the server side of a loopback TCP connection from `client_port` to
// `server_port`, read from the kernel's socket tables (the text of /proc/net/tcp and
// /proc/net/tcp6). The accepted socket is looked for first; failing that, a listener on the
// server port that accepts loopback connections.
std::optional<uid_t> loopback_server_owner(std::string_view tcp_table, std::string_view tcp6_table,
                                           std::uint16_t server_port, std::uint16_t client_port);

// The inodes of the sockets listening on `port` that a connection to 127.0.0.1 reaches, from
// the same tables; the second form reads the kernel's.
std::vector<unsigned long> loopback_listener_inodes(std::string_view tcp_table, std::string_view tcp6_table,
                                                    std::uint16_t port);
std::vector<unsigned long> loopback_listener_inodes(std::uint16_t port);

}  // namespace tamsel::supervisor
