/*
 * Inert test seams: no preparation, no load action, and no teams address or main-window failure,
 * so the defaults hold.
 */
#include "shell/test_hooks.h"

namespace tamsel::shell::test_hooks {

void prepare(webhost::Application&) {}
void window_loaded(webhost::Window&, const std::string&) {}
std::optional<std::string> teams_base_url() { return std::nullopt; }
std::optional<std::string> main_window_failure() { return std::nullopt; }

}  // namespace tamsel::shell::test_hooks
