#pragma once
// The desktop's folder chooser, shown for one window; answers the chosen folder or nothing. The
// save dialog (save_dialog.h) shows its chooser the same way.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace webhost {

void choose_folder(GtkWindow* parent, const std::string& title,
                   std::function<void(std::optional<std::string> folder)> done);

// Shows a chooser set up by the caller and answers the file or folder chosen, or nothing when the
// user cancelled. The chooser holds itself while it shows and is let go once it has answered.
void show_chooser(GtkFileChooserNative* dialog, std::function<void(std::optional<std::string> chosen)> done);

}  // namespace webhost
