#include "webhost/folder_chooser.h"

#include <memory>

namespace webhost {

void choose_folder(GtkWindow* parent, const std::string& title,
                   std::function<void(std::optional<std::string> folder)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                             "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  using Done = std::function<void(std::optional<std::string>)>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK((+[](GtkNativeDialog* native, gint response, gpointer data) {
        std::optional<std::string> folder;
        if (response == GTK_RESPONSE_ACCEPT) {
          g_autofree char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
          if (chosen) folder = chosen;
        }
        (*static_cast<Done*>(data))(std::move(folder));
        // The dialog is done; dropping our reference tears it down (and this handler's data).
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE, [](gpointer dialog) { g_object_unref(dialog); return G_SOURCE_REMOVE; }, native,
            nullptr);
      })),
      new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace webhost
