#pragma once
// The desktop's save dialog, shown for one window, and the one write it allows: the page hands
// over a suggested file name and the content; the user picks where; the host writes the content
// there and nowhere else.
#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace webhost {

// The most a page may hand over to be saved.
inline constexpr std::size_t max_saved_bytes = 64u * 1024u * 1024u;

// A suggested name must be a plain file name: no folder, nothing that climbs out, no NUL, at
// most 255 bytes, valid UTF-8. The failure text says which rule it broke.
std::expected<void, std::string> check_suggested_name(std::string_view name);

// Writes the content to the chosen path in one piece (a temporary file beside it, then renamed
// over it), so a failure leaves whatever was there before.
std::expected<void, std::string> write_chosen_file(const std::string& path, std::string_view content);

void choose_save_path(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                      std::function<void(std::optional<std::string> path)> done);

}  // namespace webhost
