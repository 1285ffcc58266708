#pragma once
// The application context: the compiled-in configuration, the embedded interface and the main
// window's permissions, checked once before the application is built.
#include "shell/asset_table.h"
#include "shell/config.h"

#include <expected>
#include <string>
#include <vector>

namespace tamsel::shell {

struct AppContext {
  const AssetTable* assets = nullptr;
  std::vector<config::WindowConfig> windows;
  std::vector<std::string> main_window_operations;
};

std::expected<AppContext, std::string> build_context();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
std::expected<AppContext, std::string> build_context_on_thread();

}  // namespace tamsel::shell
