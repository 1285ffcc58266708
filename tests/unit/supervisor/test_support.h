#pragma once
// Fixtures shared by the supervisor and editor tests: environment overrides, scratch folders,
// captured standard error and fake loopback servers on ephemeral ports.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tamsel::testing {

namespace fs = std::filesystem;

// Sets or unsets environment variables for one scope and puts the old values back after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) set(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Only the variables a test names: everything the code under test reads from the environment.
inline ScopedEnv* clean_data_env(ScopedEnv& env) {
  for (const char* name : {"TAMSEL_DATA_DIR", "QUOR_DATA_DIR", "XDG_DATA_HOME", "HOME", "QUOR_BUNDLES_ROOT"}) {
    env.set(name, std::nullopt);
  }
  return &env;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tamsel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rest) const { return path_ / rest; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether `pid` runs: it exists and is not a zombie (one its parent has yet to collect).
inline bool process_runs(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto end_of_name = stat.rfind(") ");
  return end_of_name != std::string::npos && stat.at(end_of_name + 2) != 'Z';
}

// Polls `condition` every 20 ms until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Redirects the process's standard error into a file for one scope.
class StderrCapture {
 public:
  StderrCapture() : file_(dir_ / "stderr.txt") {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const { return read_file(file_); }
  // The lines that begin with `prefix`, prefix kept.
  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }

 private:
  TempDir dir_;
  fs::path file_;
  int saved_ = -1;
};

// A loopback port on which, right now, nothing listens.
inline std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline int listening_socket(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A loopback server on its own thread. Each connection: read the request (up to the blank line
// or `read_limit`), then answer with `response` and close, or hold the connection open for
// `hold_open` without answering in full.
class FakeServer {
 public:
  struct Behaviour {
    std::string response;
    std::chrono::milliseconds hold_open{0};  // > 0: send the response, then keep the socket open
  };

  explicit FakeServer(Behaviour behaviour, std::uint16_t port = 0) : behaviour_(std::move(behaviour)) {
    port_ = port;
    listen_fd_ = listening_socket(port_);
    if (listen_fd_ < 0) throw std::runtime_error("fake server cannot listen");
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::string received() const {
    std::lock_guard guard(lock_);
    return received_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listen_fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      std::string request;
      char buffer[4096];
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd in{client, POLLIN, 0};
        if (::poll(&in, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard guard(lock_);
        received_ += request;
      }
      if (!request.empty()) ::send(client, behaviour_.response.data(), behaviour_.response.size(), MSG_NOSIGNAL);
      const auto hold_until = std::chrono::steady_clock::now() + behaviour_.hold_open;
      while (!stop_ && std::chrono::steady_clock::now() < hold_until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::close(client);
    }
  }

  Behaviour behaviour_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex lock_;
  std::string received_;
  std::thread thread_;
};

inline std::string http_answer(const std::string& status_line, const std::string& body) {
  return status_line + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

inline const std::string quord_identity_body =
    R"({"service":"quord","protocol":"tamsel.quord/1","version":"0.0.0-test"})";

// A daemon stand-in: checks its command line, says hello on its error output, then answers the
// identity route with the token it finds where the real daemon would. Asked to stop (SIGTERM),
// it exits with status 0 as the daemon does. Its variables:
//   FAKE_DELAY             seconds to wait before listening
//   FAKE_IGNORE_TERM       ignore SIGTERM
//   FAKE_HELPER            start a helper process ("helper pid N" on standard error)
//   FAKE_CRASH_MARKER      a file: while it exists, the daemon exits with status 3 at start
//   FAKE_EXIT_AFTER_ANSWER exit with status 0 on its own, shortly after it answered the probe
//   FAKE_HOLD_PORT         hand the listening socket to a child that never answers and
//                          outlives the daemon ("holder pid N" on standard error)
inline constexpr const char* fake_quord_variables[] = {"FAKE_DELAY",        "FAKE_IGNORE_TERM",       "FAKE_HELPER",
                                                       "FAKE_CRASH_MARKER", "FAKE_EXIT_AFTER_ANSWER", "FAKE_HOLD_PORT"};
inline constexpr const char* fake_quord_py = R"PY(
import http.server, json, os, signal, subprocess, sys, threading, time
assert sys.argv[1:4] == ["-m", "quord", "--port"], sys.argv
port = int(sys.argv[4])
if os.environ.get("FAKE_IGNORE_TERM"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
else:
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
print("fake quord starting", file=sys.stderr, flush=True)
marker = os.environ.get("FAKE_CRASH_MARKER")
if marker and os.path.exists(marker):
    print("fake quord crashing on start", file=sys.stderr, flush=True)
    os._exit(3)
if os.environ.get("FAKE_HELPER"):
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
        if os.environ.get("FAKE_EXIT_AFTER_ANSWER"):
            threading.Timer(0.2, lambda: os._exit(0)).start()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", port), Identity)
if os.environ.get("FAKE_HOLD_PORT"):
    holder = subprocess.Popen(["sleep", "300"], pass_fds=[server.fileno()], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("holder pid %d" % holder.pid, file=sys.stderr, flush=True)
print("fake quord listening", file=sys.stderr, flush=True)
server.serve_forever()
)PY";

// An install folder whose python3 runs the stand-in above, with `variables` ("NAME=value ")
// set for it.
inline void install_fake_quord(const fs::path& install, const fs::path& script, const std::string& variables = "") {
  write_file(script, fake_quord_py);
  write_file(install / "python" / "bin" / "python3",
             "#!/bin/sh\n" + variables + "exec /usr/bin/python3 " + script.string() + " \"$@\"\n", true);
}

// The pid in the first line of `text` that begins with `prefix` followed by digits; -1 if none.
inline pid_t pid_after(const std::vector<std::string>& lines, const std::string& prefix, std::size_t index = 0) {
  std::size_t seen = 0;
  for (const auto& line : lines) {
    if (!line.starts_with(prefix)) continue;
    if (seen++ == index) return static_cast<pid_t>(std::stol(line.substr(prefix.size())));
  }
  return -1;
}

// A data directory holding a token file, and TAMSEL_DATA_DIR pointing at it.
struct TokenHome {
  explicit TokenHome(const std::string& token = "secret-token") {
    write_file(dir / "auth" / "quord_token.json", R"({"token":")" + token + R"("})");
    env.set("TAMSEL_DATA_DIR", dir.path().string());
  }
  TempDir dir;
  ScopedEnv env;
};

}  // namespace tamsel::testing
