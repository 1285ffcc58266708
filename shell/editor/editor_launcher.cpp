#include "editor_launcher.h"

#include "child_process.h"
#include "data_dir.h"
#include "log.h"
#include "text.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tamsel::editor {
namespace {

namespace fs = std::filesystem;
using supervisor::os_error_text;

// realpath answers with memory from malloc.
struct MallocFree {
  void operator()(char* text) const { std::free(text); }
};

std::optional<fs::path> canonical_or_nothing(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// Whole components: /data/skills is inside /data, /data-old/skills is not.
bool lies_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last element of a root written with a trailing "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Editors live as long as the user likes. Each gets a waiter of its own, ready before the editor
// starts, so none is left a zombie and no other child's status is ever collected.
class EditorWaiter {
 public:
  static std::expected<std::shared_ptr<EditorWaiter>, std::string> start() {
    auto waiter = std::make_shared<EditorWaiter>();
    try {
      std::thread([waiter] { waiter->run(); }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(e.code().message());
    }
    return waiter;
  }

  // Hands over the started editor, or nothing when the start failed.
  void hand_over(std::optional<supervisor::ChildProcess> editor) {
    {
      std::lock_guard guard(lock_);
      editor_ = std::move(editor);
      handed_over_ = true;
    }
    ready_.notify_one();
  }

 private:
  void run() {
    std::unique_lock guard(lock_);
    ready_.wait(guard, [this] { return handed_over_; });
    std::optional<supervisor::ChildProcess> editor = std::move(editor_);
    guard.unlock();
    if (editor) (void)editor->wait();
  }

  std::mutex lock_;
  std::condition_variable ready_;
  bool handed_over_ = false;
  std::optional<supervisor::ChildProcess> editor_;
};

std::string editor_program() {
  const char* editor = std::getenv("EDITOR");
  if (editor != nullptr && supervisor::is_valid_utf8(editor)) return editor;
  return "xdg-open";
}

}  // namespace

std::optional<fs::path> source_tree_bundles() {
#ifdef TAMSEL_DEVELOPMENT
  // Development builds run from the source checkout and edit the skills in place.
  return fs::path(TAMSEL_SOURCE_BUNDLES_DIR);
#else
  return std::nullopt;
#endif
}

std::vector<fs::path> editor_allowed_roots(const std::optional<fs::path>& resource_dir) {
  std::vector<fs::path> candidates;
  if (auto data_dir = supervisor::quor_data_dir()) candidates.push_back(std::move(*data_dir));
  if (resource_dir) candidates.push_back(*resource_dir / "bundles");
  if (const char* bundles_root = std::getenv("QUOR_BUNDLES_ROOT"); bundles_root != nullptr && *bundles_root != '\0') {
    candidates.emplace_back(bundles_root);
  }
  if (auto source_bundles = source_tree_bundles()) candidates.push_back(std::move(*source_bundles));
  std::vector<fs::path> roots;
  for (const auto& candidate : candidates) {
    if (auto root = canonical_or_nothing(candidate)) roots.push_back(std::move(*root));
  }
  return roots;
}

std::expected<void, std::string> open_in_editor(std::string_view path, const std::optional<fs::path>& resource_dir) {
  const std::string shown(path);
  // A path is handed to the operating system as a C string; one with a NUL in it would be cut
  // short and name some other file.
  if (shown.find('\0') != std::string::npos) {
    return std::unexpected("cannot open '" + shown + "': " + os_error_text(EINVAL));
  }
  const std::unique_ptr<char, MallocFree> resolved(::realpath(shown.c_str(), nullptr));
  if (!resolved) return std::unexpected("cannot open '" + shown + "': " + os_error_text(errno));
  const fs::path canonical(resolved.get());

  struct stat info;
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected("refusing to open non-file path '" + shown + "'");
  }

  bool allowed = false;
  for (const auto& root : editor_allowed_roots(resource_dir)) {
    if (lies_inside(canonical, root)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) {
    supervisor::log_line("open_in_editor refused out-of-bounds path: " + supervisor::path_text(canonical));
    return std::unexpected("refusing to open path outside the app's data/skills dirs: '" + shown + "'");
  }

  const std::string editor = editor_program();
  const auto launch_failure = [&](const std::string& why) {
    return std::unexpected("Failed to launch editor '" + editor + "' for '" + shown + "': " + why);
  };
  auto waiter = EditorWaiter::start();
  if (!waiter) return launch_failure(waiter.error());

  // The editor gets the path that was checked, not the one that was asked for: a link swapped
  // in between would otherwise send it elsewhere.
  const supervisor::SpawnRequest request{
      .program = editor, .argv = {editor, canonical.native()}, .search_path = true};
  auto editor_process = supervisor::spawn_child(request);
  if (!editor_process) {
    (*waiter)->hand_over(std::nullopt);
    return launch_failure(os_error_text(editor_process.error()));
  }
  (*waiter)->hand_over(std::move(*editor_process));
  return {};
}

}  // namespace tamsel::editor
