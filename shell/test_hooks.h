#pragma once
// Seams for the integration tests. The product build links test_hooks_off.cpp, in which each of
// these does nothing; only the separate test build (tamsel-testhooks) links test_hooks.cpp.
#include "webhost/application.h"

#include <optional>
#include <string>

namespace tamsel::shell::test_hooks {

void prepare(webhost::Application& app);
void window_loaded(webhost::Window& window, const std::string& uri);
std::optional<std::string> teams_base_url();
// A failure to report instead of building the main window.
std::optional<std::string> main_window_failure();

}  // namespace tamsel::shell::test_hooks
