/*
 * Builds a toplevel GTK window around one WebKit web view and routes the view's signals through
 * WindowSignals, whose handlers take the Window as user data, turn each signal into a request for
 * the plain decision functions, and carry out the answer through the window's hooks or the
 * Application. The constructor fills the content manager first, then creates the web view, then
 * the window, and connects signals last. Every handler is connected with this as its data, which
 * is what disconnect_signals matches on. Teardown runs either from GTK's destroy signal or from
 * the destructor, and each path clears the widget pointers so the other does not destroy the
 * widget again.
 */
#include "webhost/window.h"

#include "webhost/application.h"
#include "webhost/bridge.h"
#include "webhost/content_filter.h"

#include <memory>
#include <utility>

namespace webhost {
namespace {

// Scripts go into the top frame only and run at document start, before any page script; the
// autoptr drops this function's reference once the manager has the script.
void add_script(WebKitUserContentManager* manager, const std::string& source) {
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
}

GdkRGBA to_gdk(const Rgba& color) { return GdkRGBA{color.red, color.green, color.blue, color.alpha}; }

// Turns a null C string from WebKit into an empty string, so no std::string is ever built from
// null.
std::string text_or_empty(const char* text) { return text ? text : ""; }

}  // namespace

// The window's signal handlers. Each one is a plain function with the window as its data: it
// reads what the signal reports, asks the decisions in web_view_decisions.h and bridge_gate.h,
// and carries out the answer.
struct WindowSignals {
  // Returning FALSE lets WebKit apply its default handling; TRUE means this handler has already
  // used or ignored the decision.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Any type other than the two tested falls through to Navigation, the one case where the
    // navigation hook is consulted.
    const PolicyRequest request = type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE            ? PolicyRequest::Response
                                  : type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? PolicyRequest::NewWindow
                                                                                          : PolicyRequest::Navigation;
    std::string uri;
    // Response decisions carry no navigation action, so their address stays empty, and
    // decide_policy does not read it for them.
    if (request != PolicyRequest::Response) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      uri = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
    // For example, a Navigation with no hook set yields Use, while a NewWindow always yields
    // Ignore with report_new_window set.
    const PolicyDecision decided = webhost::decide_policy(request, uri, self->hooks_.navigation);
    switch (decided.answer) {
      case PolicyAnswer::LeaveToWebKit:
        return FALSE;
      case PolicyAnswer::Use:
        webkit_policy_decision_use(decision);
        break;
      case PolicyAnswer::Ignore:
        webkit_policy_decision_ignore(decision);
        break;
    }
    // The hook runs after the decision has been ignored, so it hears of a window that was never
    // opened.
    if (decided.report_new_window && self->hooks_.new_window) self->hooks_.new_window(uri);
    return TRUE;
  }

  // A script's window.open asks for its window here, without a new-window policy decision
  // first: it is the same request as a link with a target and gets the same answer, never a
  // window.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // A null action or request leaves the address empty, and the new-window hook still hears of
    // the request.
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const std::string uri = text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr);
    const PolicyDecision decided = webhost::decide_policy(PolicyRequest::NewWindow, uri, self->hooks_.navigation);
    if (decided.report_new_window && self->hooks_.new_window) self->hooks_.new_window(uri);
    // Returning null tells WebKit that no web view was created, so no window opens.
    return nullptr;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // The address is read at every event; MainFrameLoads keeps only the one seen at COMMITTED.
    const std::string uri = text_or_empty(webkit_web_view_get_uri(view));
    // load_finished runs only for a FINISHED event with no failure since the last STARTED.
    if (self->loads_.on_load_event(event, uri) && self->hooks_.load_finished) self->hooks_.load_finished(*self, uri);
  }

  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // failed_ stays set until the next STARTED, so a FINISHED event after this failure does not
    // count the window as loaded.
    self->loads_.on_load_failed();
    switch (classify_load_failure(error)) {
      case LoadFailure::BlockedByContentFilter:
        if (self->hooks_.main_frame_blocked) self->hooks_.main_frame_blocked(text_or_empty(uri));
        return TRUE;  // the page that asked stays; no error page replaces it
      case LoadFailure::ShowErrorPage:
        break;
    }
    // FALSE leaves the failure to WebKit's default handler, which shows its error page.
    return FALSE;
  }

  // The committed address is left alone: an in-page history change keeps the document and its
  // origin, and a load in flight has not replaced it yet.
  static void uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (self->hooks_.uri_changed) self->hooks_.uri_changed(text_or_empty(webkit_web_view_get_uri(view)));
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Each press overwrites the previous one; only the latest is kept.
    self->last_press_ = Window::Press{event->button, event->x_root, event->y_root, event->time};
    // FALSE lets the press go on to the web view and the page as usual.
    return FALSE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Handlers come off while the widget pointers are still set, since disconnect_signals skips
    // null ones; nulling them afterwards keeps ~Window from destroying the widget a second time.
    self->disconnect_signals();
    self->window_ = nullptr;
    self->web_view_ = nullptr;
    self->app_.window_destroyed(*self);  // deletes self
  }

  static gboolean bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* self = static_cast<Window*>(data);
    // A null JSON result is passed on as the empty string rather than dereferenced.
    g_autofree char* json = jsc_value_to_json(value, 0);
    auto request = parse_bridge_request(json ? json : "");
    if (!request) {
      // A request that does not parse is answered with the parser's message and never reaches the
      // Application.
      webkit_script_message_reply_return_error_message(reply, request.error().c_str());
      return TRUE;
    }
    // The window's label and the value's JS context travel with the parsed request, so the
    // Application can tell which window sent it.
    self->app_.dispatch(*self, Invocation(reply, jsc_value_get_context(value), self->label(), std::move(*request)));
    return TRUE;
  }
};

// frame_key_ is made once per window and written into this window's bridge script only, which is
// what from_top_frame compares against.
Window::Window(Application& app, WindowDefinition definition, WindowHooks hooks)
    : app_(app), definition_(std::move(definition)), hooks_(std::move(hooks)), frame_key_(new_frame_key()) {
  // The content manager is filled before the web view exists because it is handed to the view when
  // the view is constructed.
  content_manager_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  if (definition_.bridge) {
    // Into the top frame only: frames inside the page get neither the global nor the key.
    add_script(content_manager_.get(), bridge_script(app_.bridge_settings(), frame_key_));
    // The name registered here is the detail connect_signals uses for the reply signal; nullptr
    // selects the default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_manager_.get(), app_.bridge_settings().handler_name.c_str(), nullptr);
  }
  for (const auto& source : definition_.user_scripts) add_script(content_manager_.get(), source);
  if (definition_.content_filter) {
    webkit_user_content_manager_add_filter(content_manager_.get(), definition_.content_filter->get());
  }

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                           "user-content-manager", content_manager_.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  // With this off, a script's window.open without a user gesture opens nothing; those that do get
  // through still end in create, which returns no view.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, definition_.developer_tools);
  if (definition_.background) {
    GdkRGBA color = to_gdk(*definition_.background);
    webkit_web_view_set_background_color(web_view_, &color);
  }

  // The toplevel is not shown here; load() and present() show it.
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, definition_.title.c_str());
  gtk_window_set_default_size(window_, definition_.width, definition_.height);
  if (definition_.min_size) {
    // The zeroed geometry leaves every field but the minimum size unset, and the GDK_HINT_MIN_SIZE
    // mask makes GDK read only those two.
    GdkGeometry geometry{};
    geometry.min_width = definition_.min_size->first;
    geometry.min_height = definition_.min_size->second;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, definition_.resizable);
  gtk_window_set_decorated(window_, definition_.decorated);
  gtk_window_set_role(window_, definition_.label.c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  // Signals are connected last because the connection list reads both window_ and web_view_, which
  // must exist by then.
  connect_signals();
}

Window::~Window() {
  // Disconnecting before gtk_widget_destroy keeps the destroy signal from reaching
  // WindowSignals::destroyed, which would call back into the Application for a window that is
  // already being deleted.
  disconnect_signals();
  if (window_) {
    // Both pointers are nulled before the destroy call, so nothing reached during destruction sees
    // them; the web view goes down with its parent.
    GtkWidget* widget = GTK_WIDGET(std::exchange(window_, nullptr));
    web_view_ = nullptr;
    gtk_widget_destroy(widget);
  }
}

void Window::present() {
  // Returns without effect once window_ has been cleared.
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void Window::load() {
  // show_all also shows the web view, which gtk_container_add left hidden.
  gtk_widget_show_all(GTK_WIDGET(window_));
  webkit_web_view_load_uri(web_view_, definition_.url.c_str());
}

void Window::evaluate(const std::string& function_body,
                      std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  // The -1 length reads the body up to its NUL; the four nulls pass no arguments, the default
  // world, no source URI and no cancellable.
  webkit_web_view_call_async_javascript_function(
      web_view_, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback takes back the Done allocated below and frees it on return, so done runs
        // once when WebKit finishes.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // On failure done gets WebKit's error message, or "no result" when no error was set.
        if (!value) return (*done)(std::unexpected(std::string(error ? error->message : "no result")));
        // A value with no JSON form yields null here and reaches done as "undefined".
        g_autofree char* json = jsc_value_to_json(value, 0);
        (*done)(std::string(json ? json : "undefined"));
      },
      new Done(std::move(done)));
}

void Window::connect_signals() {
  struct Connection {
    gpointer instance;
    std::string signal;
    GCallback handler;
  };
  std::vector<Connection> connections = {
      {web_view_, "decide-policy", G_CALLBACK(WindowSignals::decide_policy)},
      {web_view_, "create", G_CALLBACK(WindowSignals::create)},
      {web_view_, "load-changed", G_CALLBACK(WindowSignals::load_changed)},
      {web_view_, "load-failed", G_CALLBACK(WindowSignals::load_failed)},
      {web_view_, "notify::uri", G_CALLBACK(WindowSignals::uri_changed)},
      {web_view_, "button-press-event", G_CALLBACK(WindowSignals::button_press)},
      {window_, "destroy", G_CALLBACK(WindowSignals::destroyed)},
  };
  // The handler name as detail means only messages for that name reach bridge_message.
  if (definition_.bridge) {
    connections.push_back({content_manager_.get(),
                           "script-message-with-reply-received::" + app_.bridge_settings().handler_name,
                           G_CALLBACK(WindowSignals::bridge_message)});
  }
  for (const auto& connection : connections) {
    g_signal_connect(connection.instance, connection.signal.c_str(), connection.handler, this);
  }
}

void Window::disconnect_signals() {
  // Each instance is checked for null because destroyed clears window_ and web_view_, and the
  // destructor then calls this again.
  for (gpointer instance : {static_cast<gpointer>(web_view_), static_cast<gpointer>(window_),
                            static_cast<gpointer>(content_manager_.get())}) {
    if (instance) g_signal_handlers_disconnect_by_data(instance, this);
  }
}

}  // namespace webhost
