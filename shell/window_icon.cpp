#include "shell/window_icon.h"

#include "shell/asset_table.h"

#include <gtk/gtk.h>

namespace tamsel::shell {

void install_default_window_icon() {
  auto rgba = embedded_assets_icon_rgba();
  if (rgba.size() != 32 * 32 * 4) return;
  // The pixels live in the executable for its whole life: no copy, nothing to free.
  g_autoptr(GdkPixbuf) icon =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
}

}  // namespace tamsel::shell
