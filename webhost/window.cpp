#include "webhost/window.h"

#include "webhost/application.h"
#include "webhost/bridge.h"
#include "webhost/content_filter.h"

#include <memory>
#include <utility>

namespace webhost {
namespace {

// WebKit's code for a load that a content filter stopped; it has no public name.
constexpr int blocked_by_content_filter = 104;

void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

GdkRGBA to_gdk(const Rgba& color) { return GdkRGBA{color.red, color.green, color.blue, color.alpha}; }

}  // namespace

Window::Window(Application& app, WindowDefinition definition, WindowHooks hooks)
    : app_(app), definition_(std::move(definition)), hooks_(std::move(hooks)) {
  content_manager_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  if (definition_.bridge) {
    add_script(content_manager_.get(), bridge_script(app_.bridge_settings()));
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
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, definition_.developer_tools);
  if (definition_.background) {
    GdkRGBA color = to_gdk(*definition_.background);
    webkit_web_view_set_background_color(web_view_, &color);
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, definition_.title.c_str());
  gtk_window_set_default_size(window_, definition_.width, definition_.height);
  if (definition_.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = definition_.min_size->first;
    geometry.min_height = definition_.min_size->second;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, definition_.resizable);
  gtk_window_set_decorated(window_, definition_.decorated);
  gtk_window_set_role(window_, definition_.label.c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  connect_signals();
}

Window::~Window() {
  if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(web_view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    GtkWidget* widget = GTK_WIDGET(std::exchange(window_, nullptr));
    web_view_ = nullptr;
    gtk_widget_destroy(widget);
  }
}

bool Window::trusts_current_document() const {
  const auto& prefix = definition_.trusted_prefix;
  return !prefix.empty() && committed_uri_.starts_with(prefix);
}

void Window::present() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void Window::load() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  webkit_web_view_load_uri(web_view_, definition_.url.c_str());
}

void Window::evaluate(const std::string& function_body,
                      std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  webkit_web_view_call_async_javascript_function(
      web_view_, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "no result";
          g_clear_error(&error);
          (*done)(std::unexpected(text));
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        std::string text = json ? json : "undefined";
        g_free(json);
        g_object_unref(value);
        (*done)(text);
      },
      new Done(std::move(done)));
}

void Window::connect_signals() {
  g_signal_connect(web_view_, "decide-policy",
                   G_CALLBACK((+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     auto* self = static_cast<Window*>(data);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     std::string uri = raw ? raw : "";
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       if (self->hooks_.new_window) self->hooks_.new_window(uri);
                       return TRUE;
                     }
                     if (!self->hooks_.navigation || self->hooks_.navigation(uri)) {
                       webkit_policy_decision_use(decision);
                     } else {
                       webkit_policy_decision_ignore(decision);
                     }
                     return TRUE;
                   })),
                   this);
  // A script's window.open asks for its window here, without a new-window policy decision
  // first: it is the same request as a link with a target and gets the same answer, never a
  // window.
  g_signal_connect(web_view_, "create",
                   G_CALLBACK((+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                     auto* self = static_cast<Window*>(data);
                     WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
                     const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
                     if (self->hooks_.new_window) self->hooks_.new_window(raw ? raw : "");
                     return nullptr;
                   })),
                   this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK((+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     const char* uri = webkit_web_view_get_uri(view);
                     switch (event) {
                       case WEBKIT_LOAD_STARTED: self->load_failed_ = false; break;
                       case WEBKIT_LOAD_COMMITTED: self->committed_uri_ = uri ? uri : ""; break;
                       case WEBKIT_LOAD_FINISHED:
                         if (!self->load_failed_ && self->hooks_.load_finished) self->hooks_.load_finished(*self, uri ? uri : "");
                         break;
                       default: break;
                     }
                   })),
                   this);
  g_signal_connect(web_view_, "load-failed",
                   G_CALLBACK((+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) -> gboolean {
                     auto* self = static_cast<Window*>(data);
                     self->load_failed_ = true;
                     if (error && error->domain == WEBKIT_POLICY_ERROR && error->code == blocked_by_content_filter) {
                       if (self->hooks_.main_frame_blocked) self->hooks_.main_frame_blocked(uri ? uri : "");
                       return TRUE;  // the page that asked stays; no error page replaces it
                     }
                     return FALSE;
                   })),
                   this);
  g_signal_connect(web_view_, "notify::uri", G_CALLBACK((+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     const char* uri = webkit_web_view_get_uri(view);
                     // The committed address is left alone: an in-page history change keeps the
                     // document and its origin, and a load in flight has not replaced it yet.
                     if (self->hooks_.uri_changed) self->hooks_.uri_changed(uri ? uri : "");
                   })),
                   this);
  g_signal_connect(web_view_, "button-press-event",
                   G_CALLBACK((+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* self = static_cast<Window*>(data);
                     self->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
                     return FALSE;
                   })),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK((+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     g_signal_handlers_disconnect_by_data(self->web_view_, self);
                     g_signal_handlers_disconnect_by_data(self->window_, self);
                     self->forget_widgets();
                     self->app_.window_destroyed(*self);  // deletes self
                   })),
                   this);
  if (definition_.bridge) {
    const std::string signal = "script-message-with-reply-received::" + app_.bridge_settings().handler_name;
    g_signal_connect(content_manager_.get(), signal.c_str(),
                     G_CALLBACK((+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                       auto* self = static_cast<Window*>(data);
                       char* json = jsc_value_to_json(value, 0);
                       auto request = parse_bridge_request(json ? json : "");
                       g_free(json);
                       if (!request) {
                         webkit_script_message_reply_return_error_message(reply, request.error().c_str());
                         return TRUE;
                       }
                       self->app_.dispatch(*self, Invocation(reply, jsc_value_get_context(value), self->label(),
                                                             std::move(*request)));
                       return TRUE;
                     })),
                     this);
  }
}

}  // namespace webhost
