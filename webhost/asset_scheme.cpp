/*
 * Serves a custom URL scheme from memory. register_asset_scheme gives WebKit a heap copy of the
 * handler. For each request, answer asks the handler for the host and path and turns the result
 * into an error or a 200 response.
 */
#include "webhost/asset_scheme.h"

#include "webhost/url.h"

#include <libsoup/soup.h>

#include <memory>

namespace webhost {
namespace {

void answer(WebKitURISchemeRequest* request, const AssetHandler& handler) {
  auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path from WebKit becomes "/"; an address that parse_url cannot read never reaches the
  // handler.
  auto response = url ? handler(url->host, path ? path : "/")
                      : std::expected<AssetResponse, std::string>(std::unexpected(std::string("unreadable address")));
  if (!response) {
    // Every handler failure reaches the page as a not-found error carrying the handler's text.
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The body moves to the heap so the GBytes can point at it without copying; the free function
  // deletes it once the last reference to the bytes, including the stream's, is gone.
  auto* body = new std::string(std::move(response->body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, 200, "OK");
  webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type is set first; a handler header of the same name is appended as a second value.
  soup_message_headers_replace(headers, "Content-Type", response->content_type.c_str());
  for (const auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, AssetHandler handler) {
  // The heap copy of the handler lives as long as the registration, and the destroy function
  // deletes it.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { answer(request, *static_cast<AssetHandler*>(data)); },
      new AssetHandler(std::move(handler)), [](gpointer data) { delete static_cast<AssetHandler*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace webhost
