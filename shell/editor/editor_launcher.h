#pragma once
// "Open in editor" for skill files. The request comes from web content, so only existing
// regular files inside the application's own folders are handed to the user's editor.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::editor {

// The folders whose files may be opened, canonical, in order of preference: the data
// directory, <install folder>/bundles, QUOR_BUNDLES_ROOT and, in development builds, the
// source tree's bundles. Folders that do not exist are left out.
// The source tree's bundles folder, in development builds only (nothing otherwise).
std::optional<std::filesystem::path> source_tree_bundles();

std::vector<std::filesystem::path> editor_allowed_roots(const std::optional<std::filesystem::path>& resource_dir);

// Starts the editor ($EDITOR, else xdg-open) on the file and returns without waiting for it.
std::expected<void, std::string> open_in_editor(std::string_view path,
                                                const std::optional<std::filesystem::path>& resource_dir);

}  // namespace tamsel::editor
