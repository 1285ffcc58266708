/*
 * Checks a file name that a page suggests, lets the user pick a save location in GTK's native save
 * dialog, and writes content to a path with GLib's replace-by-rename. Nothing here chains the
 * three steps; a caller runs the check, the dialog and the write in turn.
 */
#include "webhost/save_dialog.h"

#include "webhost/folder_chooser.h"

namespace webhost {

// Rules are tried in order and the first broken one is reported; "a/b" passes the empty, length
// and dot checks and fails on the slash.
std::expected<void, std::string> check_suggested_name(std::string_view name) {
  if (name.empty()) return std::unexpected(std::string("the file name is empty"));
  if (name.size() > 255) return std::unexpected(std::string("the file name is longer than 255 bytes"));
  if (name == ".") return std::unexpected(std::string("\".\" is not a file name"));
  if (name == "..") return std::unexpected(std::string("\"..\" is not a file name"));
  // A string_view can hold a NUL that the C-string calls further on would stop at, so it is
  // searched for explicitly.
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("the file name must not name a folder"));
  }
  if (!g_utf8_validate_len(name.data(), name.size(), nullptr)) {
    return std::unexpected(std::string("the file name is not valid UTF-8"));
  }
  return {};
}

std::expected<void, std::string> write_chosen_file(const std::string& path, std::string_view content) {
  g_autoptr(GError) error = nullptr;
  // CONSISTENT writes a temporary file and renames it over the target; ONLY_EXISTING keeps the
  // extra sync to targets that already exist; 0644 is the mode of a newly created file.
  if (!g_file_set_contents_full(path.c_str(), content.data(), static_cast<gssize>(content.size()),
                                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                   G_FILE_SET_CONTENTS_ONLY_EXISTING),
                                0644, &error)) {
    return std::unexpected("could not save " + path + ": " + (error ? error->message : "unknown error"));
  }
  return {};
}

void choose_save_path(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                      std::function<void(std::optional<std::string> path)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
  // A null result, when no Documents folder is configured, leaves the dialog in its default
  // folder.
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), documents);
  }
  show_chooser(dialog, std::move(done));
}

}  // namespace webhost
