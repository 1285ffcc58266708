#pragma once
// Hands URLs and paths to the desktop's default handlers without waiting for them. Web content
// asks for these, so every request is checked first: URLs must be web or mail addresses and
// paths must lie inside the permitted folders.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace webhost {

// Which paths page script may open or reveal: those inside `roots`, except what lies inside a
// withheld folder or is (or lies inside) an entry with a withheld name. Every path is compared
// by its canonical form, so a link into a withheld place is withheld too.
struct PathPolicy {
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> withheld_folders;
  std::vector<std::string> withheld_names;
};

// The checks, apart so that they are tested without a desktop.
std::expected<void, std::string> check_open_url(std::string_view url);
// `verb` ("open", "reveal") names the request in the failure text.
std::expected<std::filesystem::path, std::string> check_path(std::string_view verb, std::string_view path,
                                                             const PathPolicy& policy);
inline std::expected<std::filesystem::path, std::string> check_open_path(std::string_view path,
                                                                         const PathPolicy& policy) {
  return check_path("open", path, policy);
}

class Opener {
 public:
  using Log = std::function<void(std::string_view)>;
  // The policy is asked afresh for every request: the folders may appear while the app runs.
  Opener(std::function<PathPolicy()> policy, Log log);

  std::expected<void, std::string> open_url(std::string_view url) const;
  std::expected<void, std::string> open_path(std::string_view path) const;
  // Shows the item selected in the file manager, or opens its folder where no file manager
  // offers that. The same paths as open_path qualify.
  std::expected<void, std::string> reveal(std::string_view path) const;

 private:
  void launch_uri(const std::string& uri) const;
  PathPolicy current_policy() const { return policy_ ? policy_() : PathPolicy{}; }
  std::function<PathPolicy()> policy_;
  Log log_;
};

}  // namespace webhost
