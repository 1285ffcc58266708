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
