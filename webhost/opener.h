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

// The checks, apart so that they are tested without a desktop.
std::expected<void, std::string> check_open_url(std::string_view url);
std::expected<std::filesystem::path, std::string> check_open_path(std::string_view path,
                                                                  const std::vector<std::filesystem::path>& roots);

class Opener {
 public:
  using Log = std::function<void(std::string_view)>;
  Opener(std::function<std::vector<std::filesystem::path>()> permitted_folders, Log log);

  std::expected<void, std::string> open_url(std::string_view url) const;
  std::expected<void, std::string> open_path(std::string_view path) const;
  // Shows the item selected in the file manager, or opens its folder where no file manager
  // offers that.
  std::expected<void, std::string> reveal(std::string_view path) const;

 private:
  void launch_uri(const std::string& uri) const;
  std::function<std::vector<std::filesystem::path>()> permitted_folders_;
  Log log_;
};

}  // namespace webhost
