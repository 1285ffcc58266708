#pragma once
// One top-level window holding one web view, built from a definition and watched through hooks.
#include "webhost/bridge.h"
#include "webhost/bridge_gate.h"
#include "webhost/gobject_ptr.h"
#include "webhost/web_view_decisions.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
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

  // The command bridge: injected into the window's pages when set, answered as `bridge_access`
  // allows (see bridge_gate.h).
  bool bridge = false;
  BridgeAccess bridge_access;
  std::vector<std::string> user_scripts;  // run in the top frame before any page script

  // Blocks document loads the rules name, before any request leaves (see content_filter.h).
  std::shared_ptr<ContentFilter> content_filter;
};

struct WindowHooks {
  // Every navigation the page starts, in any frame: allow it or not. Unset allows.
  NavigationHook navigation;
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
  const std::string& committed_uri() const { return loads_.committed_uri(); }
  // True when a call carried the key of this window's top-frame bridge script.
  bool from_top_frame(const Invocation& invocation) const { return same_key(invocation.frame_key(), frame_key_); }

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
  friend struct WindowSignals;  // the signal handlers, in window.cpp
  void load();
  void connect_signals();
  void disconnect_signals();

  Application& app_;
  const WindowDefinition definition_;
  const WindowHooks hooks_;
  const std::string frame_key_;  // held by the bridge script of this window's top frame only
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GtkWindow* window_ = nullptr;         // owned by GTK as a toplevel; destroyed with us
  WebKitWebView* web_view_ = nullptr;   // a child of window_
  MainFrameLoads loads_;
  std::optional<Press> last_press_;
};

}  // namespace webhost
