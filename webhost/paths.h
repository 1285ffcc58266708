#pragma once
// Path checks for requests that name files: canonical resolution and containment by whole
// components, so that "/data/app-evil" is not inside "/data/app".
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace webhost {

// The canonical absolute form of an existing path (links followed), or why there is none.
std::expected<std::filesystem::path, std::string> canonical_existing(std::string_view path);

// True when `path` is `root` itself or lies below it. Both must already be canonical.
bool path_within(const std::filesystem::path& root, const std::filesystem::path& path);

// The first root (canonicalised; roots that do not exist are skipped) holding `path`.
bool path_within_any(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);

}  // namespace webhost
