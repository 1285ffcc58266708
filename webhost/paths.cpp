#include "webhost/paths.h"

#include <system_error>

namespace webhost {

std::expected<std::filesystem::path, std::string> canonical_existing(std::string_view path) {
  if (path.empty()) return std::unexpected(std::string("the path is empty"));
  // The file system reads C strings: a NUL would cut the path short and name another file.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string("the path contains a NUL character"));
  std::error_code error;
  auto canonical = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return std::unexpected(error.message());
  return canonical;
}

bool path_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto root_it = root.begin();
  auto path_it = path.begin();
  for (; root_it != root.end(); ++root_it, ++path_it) {
    // A trailing separator shows up as an empty last component; it asks for nothing more.
    if (root_it->empty() && std::next(root_it) == root.end()) return true;
    if (path_it == path.end() || *root_it != *path_it) return false;
  }
  return true;
}

bool path_within_any(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path) {
  for (const auto& root : roots) {
    std::error_code error;
    auto canonical_root = std::filesystem::canonical(root, error);
    if (error) continue;
    if (path_within(canonical_root, path)) return true;
  }
  return false;
}

}  // namespace webhost
