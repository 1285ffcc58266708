/*
 * Dispatches a bridge command from page script to a handler in a static table keyed by name. Each
 * handler reads and checks its own arguments and rejects with the first failure. It then acts on
 * the GTK window, the web view, the GTK settings or the opener, and resolves or rejects the
 * invocation. The dialogs answer later from their callback, after the invocation has been moved
 * into shared ownership. Names missing from the table are rejected by run_operation.
 */
#include "webhost/operations.h"

#include "webhost/application.h"
#include "webhost/folder_chooser.h"
#include "webhost/save_dialog.h"
#include "webhost/window.h"

#include <map>
#include <memory>

namespace webhost {
namespace {

using Operation = void (*)(Application&, Window&, Invocation&);

// Maps a checked outcome onto the invocation: success resolves with JSON null, and failure rejects
// with the error text unchanged.
void answer(Invocation& invocation, const std::expected<void, std::string>& outcome) {
  if (outcome) {
    invocation.resolve(nullptr);
  } else {
    invocation.reject(outcome.error());
  }
}

bool window_state(Window& window, GdkWindowState flag) {
  // The GdkWindow exists only once the widget is realized; before that, every state reads as
  // false.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// Rejects the call itself when the application has no opener and returns null. Callers then skip
// their work without answering a second time.
const Opener* require_opener(Application& app, Invocation& invocation) {
  if (!app.opener()) invocation.reject("the opener is not available");
  return app.opener();
}

const std::map<std::string, Operation, std::less<>>& operations() {
  // The lambdas capture nothing, so each converts to the plain function pointer Operation. The
  // table is built once, on first use.
  static const std::map<std::string, Operation, std::less<>> table = {
      {"app:name", [](Application& app, Window&, Invocation& call) { call.resolve(app.identity().name); }},
      {"app:version", [](Application& app, Window&, Invocation& call) { call.resolve(app.identity().version); }},
      {"app:identifier", [](Application& app, Window&, Invocation& call) { call.resolve(app.identity().identifier); }},

      {"opener:open_url",
       [](Application& app, Window&, Invocation& call) {
         auto url = string_arg(call.args(), "url", call.command());
         if (!url) return call.reject(url.error());
         if (auto* opener = require_opener(app, call)) answer(call, opener->open_url(*url));
       }},
      {"opener:open_path",
       [](Application& app, Window&, Invocation& call) {
         auto path = string_arg(call.args(), "path", call.command());
         if (!path) return call.reject(path.error());
         if (auto* opener = require_opener(app, call)) {
           auto opened = opener->open_path(*path);
           // A refused path is logged as well as rejected, whereas open_url refusals are only
           // rejected.
           if (!opened) app.log("opener refused: " + opened.error());
           answer(call, opened);
         }
       }},
      {"opener:reveal",
       [](Application& app, Window&, Invocation& call) {
         auto path = string_arg(call.args(), "path", call.command());
         if (!path) return call.reject(path.error());
         if (auto* opener = require_opener(app, call)) {
           auto revealed = opener->reveal(*path);
           if (!revealed) app.log("opener refused: " + revealed.error());
           answer(call, revealed);
         }
       }},

      {"dialog:choose_folder",
       [](Application& app, Window& window, Invocation& call) {
         if (!app.folder_dialogs()) return call.reject("file dialogs are not available");
         auto title = optional_string_arg(call.args(), "title", call.command());
         if (!title) return call.reject(title.error());
         // The invocation is moved into shared ownership so it outlives this handler and can be
         // answered from the dialog's callback. A cancelled dialog resolves with null.
         auto pending = std::make_shared<Invocation>(std::move(call));
         choose_folder(window.gtk_window(), title->value_or("Choose a folder"),
                       [pending](std::optional<std::string> folder) {
                         auto answer = chosen_path_answer(folder);
                         if (answer) {
                           pending->resolve(*answer);
                         } else {
                           pending->reject(answer.error());
                         }
                       });
       }},

      {"dialog:save_file",
       [](Application& app, Window& window, Invocation& call) {
         if (!app.folder_dialogs()) return call.reject("file dialogs are not available");
         auto title = optional_string_arg(call.args(), "title", call.command());
         if (!title) return call.reject(title.error());
         auto name = string_arg(call.args(), "name", call.command());
         if (!name) return call.reject(name.error());
         // All arguments and the size limit are checked before any dialog appears, so a bad
         // request is refused without showing the user anything.
         if (auto fine = check_suggested_name(*name); !fine) return call.reject(fine.error());
         auto content = string_arg(call.args(), "content", call.command());
         if (!content) return call.reject(content.error());
         if (content->size() > max_saved_bytes) return call.reject("the content is too large to save");
         auto pending = std::make_shared<Invocation>(std::move(call));
         // The text is shared with the callback rather than copied, since it may be up to
         // max_saved_bytes long.
         auto text = std::make_shared<std::string>(std::move(*content));
         choose_save_path(window.gtk_window(), title->value_or("Save"), *name,
                          [pending, text, owner = &app](std::optional<std::string> path) {
                            // The page learns where its text went: the path must reach it whole.
                            auto answer = chosen_path_answer(path, "file");
                            // The path is converted for the page before anything is written. A
                            // file name that is not UTF-8 is therefore refused before any file is
                            // written, and a cancelled dialog resolves with null and writes
                            // nothing.
                            if (!answer) return pending->reject(answer.error());
                            if (!path) return pending->resolve(*answer);
                            // A write failure is logged and rejected with the same text, so the
                            // page receives the path only after the file has been written.
                            if (auto written = write_chosen_file(*path, *text); !written) {
                              owner->log(written.error());
                              return pending->reject(written.error());
                            }
                            pending->resolve(*answer);
                          });
       }},

      {"window:start_drag",
       [](Application&, Window& window, Invocation& call) {
         // Moving the window needs the pointer press that started it. Its button, root coordinates
         // and event time are passed on as they were recorded.
         const auto& press = window.last_press();
         if (!press) return call.reject("there is no pointer press to drag the window with");
         gtk_window_begin_move_drag(window.gtk_window(), static_cast<gint>(press->button),
                                    static_cast<gint>(press->x_root), static_cast<gint>(press->y_root), press->time);
         call.resolve(nullptr);
       }},
      {"window:toggle_maximize",
       [](Application&, Window& window, Invocation& call) {
         if (gtk_window_is_maximized(window.gtk_window())) {
           gtk_window_unmaximize(window.gtk_window());
         } else {
           gtk_window_maximize(window.gtk_window());
         }
         call.resolve(nullptr);
       }},
      {"window:set_theme",
       [](Application& app, Window&, Invocation& call) {
         auto theme = optional_string_arg(call.args(), "theme", call.command());
         if (!theme) return call.reject(theme.error());
         if (*theme && **theme != "light" && **theme != "dark") {
           return call.reject("the theme must be \"light\", \"dark\" or null, not \"" + **theme + "\"");
         }
         // The desktop's own preference is read once, before the first change, so that a null
         // theme later restores it. For example, if the desktop prefers light and the page sets
         // "dark" and then null, the original stays false and light returns.
         auto& original = app.original_prefer_dark();
         if (!original) original = prefers_dark();
         bool dark = *theme ? **theme == "dark" : *original;
         g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
         call.resolve(nullptr);
       }},
      {"window:set_background",
       [](Application&, Window& window, Invocation& call) {
         auto text = string_arg(call.args(), "color", call.command());
         if (!text) return call.reject(text.error());
         auto rgb = parse_hex_color(*text);
         if (!rgb) return call.reject("the colour must be written #RRGGBB, not \"" + *text + "\"");
         // Each channel is scaled to 0..1: "#336699" gives 51/255 = 0.2, 102/255 = 0.4 and 153/255
         // = 0.6, fully opaque.
         GdkRGBA color{rgb->red / 255.0, rgb->green / 255.0, rgb->blue / 255.0, 1.0};
         webkit_web_view_set_background_color(window.web_view(), &color);
         call.resolve(nullptr);
       }},

      {"window:title",
       [](Application&, Window& window, Invocation& call) {
         const char* title = gtk_window_get_title(window.gtk_window());
         // A window without a title answers the empty string rather than null.
         call.resolve(title ? title : "");
       }},
      {"window:inner_size",
       [](Application&, Window& window, Invocation& call) {
         GtkAllocation size;
         // The size is the web view's allocation, the area the page draws in, not the size of the
         // whole window.
         gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &size);
         call.resolve({{"width", size.width}, {"height", size.height}});
       }},
      {"window:outer_position",
       [](Application&, Window& window, Invocation& call) {
         int x = 0, y = 0;
         gtk_window_get_position(window.gtk_window(), &x, &y);
         call.resolve({{"x", x}, {"y", y}});
       }},
      {"window:scale_factor",
       [](Application&, Window& window, Invocation& call) {
         call.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(window.gtk_window())));
       }},
      {"window:theme", [](Application&, Window&, Invocation& call) { call.resolve(prefers_dark() ? "dark" : "light"); }},
      {"window:is_maximized",
       [](Application&, Window& window, Invocation& call) { call.resolve(bool(gtk_window_is_maximized(window.gtk_window()))); }},
      {"window:is_minimized",
       [](Application&, Window& window, Invocation& call) { call.resolve(window_state(window, GDK_WINDOW_STATE_ICONIFIED)); }},
      {"window:is_fullscreen",
       [](Application&, Window& window, Invocation& call) { call.resolve(window_state(window, GDK_WINDOW_STATE_FULLSCREEN)); }},
      {"window:is_focused",
       [](Application&, Window& window, Invocation& call) { call.resolve(bool(gtk_window_is_active(window.gtk_window()))); }},
      {"window:is_visible",
       [](Application&, Window& window, Invocation& call) { call.resolve(bool(gtk_widget_is_visible(GTK_WIDGET(window.gtk_window())))); }},
      {"window:is_decorated",
       [](Application&, Window& window, Invocation& call) { call.resolve(bool(gtk_window_get_decorated(window.gtk_window()))); }},
      {"window:is_resizable",
       [](Application&, Window& window, Invocation& call) { call.resolve(bool(gtk_window_get_resizable(window.gtk_window()))); }},
  };
  return table;
}

}  // namespace

void run_operation(Application& app, Window& window, Invocation invocation) {
  // A name not in the table is rejected with the name quoted, for example unknown operation
  // "app:foo".
  auto it = operations().find(invocation.command());
  if (it == operations().end()) {
    invocation.reject("unknown operation \"" + invocation.command() + "\"");
    return;
  }
  // The invocation arrives by value and is passed on by reference. This lets dialog handlers move
  // it into their own ownership and answer after this function returns.
  it->second(app, window, invocation);
}

}  // namespace webhost
