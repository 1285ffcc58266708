#pragma once
// The teams window: the account service's team page inside the app, kept on that service's
// origin. It has no bridge: a remote site gets no commands.
#include "webhost/application.h"

#include <expected>
#include <functional>
#include <string>

namespace tamsel::shell {

inline constexpr std::string_view teams_window_label = "teams";

// Opens the teams window, or shows and focuses the one already open; replies from the event loop.
void open_teams(webhost::Application& app, std::function<void(std::expected<void, std::string>)> done);

}  // namespace tamsel::shell
