#include "webhost/folder_chooser.h"

namespace webhost {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

// The dialog holds the only reference to itself while it shows; once it has answered, that
// reference is dropped from the main loop, which tears down the dialog and this handler's data.
gboolean release_dialog(gpointer dialog) {
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (chosen) path = chosen;
  }
  (*static_cast<Done*>(data))(std::move(path));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, release_dialog, dialog, nullptr);
}

void delete_done(gpointer data, GClosure*) { delete static_cast<Done*>(data); }

}  // namespace

void choose_folder(GtkWindow* parent, const std::string& title,
                   std::function<void(std::optional<std::string> folder)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                             "_Choose", "_Cancel");
  show_chooser(dialog, std::move(done));
}

void show_chooser(GtkFileChooserNative* dialog, std::function<void(std::optional<std::string> chosen)> done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)), delete_done,
                        static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace webhost
