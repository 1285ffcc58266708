#pragma once
// One top-level window holding one web view, built from a definition and watched through hooks.
#include "webhost/gobject_ptr.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace webhost {

class Application;
class ContentFilter;

struct Rgba {
  double red = 1, green = 1, blue = 1, alpha = 1;
};

struct WindowDefinition {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::optional<Rgba> background;  // painted before the page paints
  bool resizable = true;
  bool decorated = true;
  bool developer_tools = false;

  // The command bridge. Only documents whose committed address begins with `trusted_prefix`
  // are answered; an empty prefix answers nobody.
  bool bridge = false;
  std::string trusted_prefix;
  bool commands = false;                // the application's own commands
  std::set<std::string> granted;        // host operations ("window:start_drag", ...)
  std::vector<std::string> user_scripts;  // run in the top frame before any page script

  // Blocks document loads the rules name, before any request leaves (see content_filter.h).
  std::shared_ptr<ContentFilter> content_filter;
};

struct WindowHooks {
  // Every navigation the page starts, in any frame: allow it or not. Unset allows.
  std::function<bool(const std::string& uri)> navigation;
  // Every request to open a new window; the host never opens one.
  std::function<void(const std::string& uri)> new_window;
  // A main-frame load that the content filter stopped.
  std::function<void(const std::string& uri)> main_frame_blocked;
  // The address of the main frame changed (loads, redirects, in-page history changes).
  std::function<void(const std::string& uri)> uri_changed;
  // A main-frame load finished without failing.
  std::function<void(class Window& window, const std::string& uri)> load_finished;
};

class Window {
 public:
  Window(Application& app, WindowDefinition definition, WindowHooks hooks);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return definition_.label; }
  const WindowDefinition& definition() const { return definition_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  Application& application() const { return app_; }

  // The address the document in the main frame was committed with: a load still in flight has
  // not replaced that document yet, and in-page history changes cannot leave its origin.
  const std::string& committed_uri() const { return committed_uri_; }
  bool trusts_current_document() const;
  bool grants(const std::string& operation) const { return definition_.granted.contains(operation); }

  // Show, un-minimise and focus, each attempted on its own.
  void present();

  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  // The last mouse press inside the web view: window dragging starts from it.
  const std::optional<Press>& last_press() const { return last_press_; }

  void evaluate(const std::string& function_body, std::function<void(std::expected<std::string, std::string>)> done);

 private:
  friend class Application;
  void load();
  void connect_signals();
  void forget_widgets() {
    window_ = nullptr;
    web_view_ = nullptr;
  }

  Application& app_;
  const WindowDefinition definition_;
  const WindowHooks hooks_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GtkWindow* window_ = nullptr;         // owned by GTK as a toplevel; destroyed with us
  WebKitWebView* web_view_ = nullptr;   // a child of window_
  std::string committed_uri_;
  std::optional<Press> last_press_;
  bool load_failed_ = false;
};

}  // namespace webhost
