#pragma once
// The main window: built once by the start-up step with its navigation policy, looked up by
// label afterwards.
#include "shell/context.h"
#include "shell/shell_state.h"
#include "webhost/application.h"

#include <expected>
#include <string>

namespace tamsel::shell {

inline constexpr std::string_view main_window_label = "main";

std::expected<void, std::string> open_main_window(webhost::Application& app, const AppContext& context,
                                                  ShellState& state);

// Show, un-minimise and focus the main window, if there is one.
void show_main_window(webhost::Application& app);

}  // namespace tamsel::shell
