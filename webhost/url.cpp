#include "webhost/url.h"

#include <glib.h>

#include <algorithm>

namespace webhost {
namespace {

std::string lower_ascii(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return text;
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // The parser reads a C string: a NUL would cut the address short and the decision would be
  // made about some other address than the one asked for.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string owned(text);
  g_autoptr(GUri) uri =
      g_uri_parse(owned.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED), nullptr);
  if (!uri) return std::nullopt;
  ParsedUrl parsed;
  parsed.scheme = lower_ascii(g_uri_get_scheme(uri));
  if (const char* host = g_uri_get_host(uri)) parsed.host = host;
  if (parsed.scheme == "http" || parsed.scheme == "https") parsed.host = lower_ascii(parsed.host);
  parsed.port = g_uri_get_port(uri);
  if (parsed.port < 0) parsed.port = default_port(parsed.scheme);
  if (const char* user = g_uri_get_user(uri)) parsed.user = user;
  parsed.has_password = g_uri_get_password(uri) != nullptr;
  parsed.path = g_uri_get_path(uri);
  return parsed;
}

Origin origin_of(const ParsedUrl& url) { return Origin{url.scheme, url.host, url.port}; }

}  // namespace webhost
