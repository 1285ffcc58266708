#pragma once
// The desktop's folder chooser, shown for one window; answers the chosen folder or nothing.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace webhost {

void choose_folder(GtkWindow* parent, const std::string& title,
                   std::function<void(std::optional<std::string> folder)> done);

}  // namespace webhost
