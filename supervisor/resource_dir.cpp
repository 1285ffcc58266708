/*
 * Finds the folder that holds the running executable by resolving /proc/self/exe, or nothing when
 * that link cannot be resolved.
 */
#include "quord_process.h"

#include <system_error>

namespace tamsel::supervisor {

std::optional<std::filesystem::path> resolve_resource_dir() {
  std::error_code error;
  const auto executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace tamsel::supervisor
