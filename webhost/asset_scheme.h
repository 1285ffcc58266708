#pragma once
// A custom URL scheme served from memory. The scheme counts as secure and CORS-enabled, so its
// pages are a secure context with their own origin ("scheme://host") that may fetch from servers
// that allow that origin.
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webhost {

struct AssetResponse {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Given the request's host and path (as the URL carries it, still percent-encoded).
using AssetHandler = std::function<std::expected<AssetResponse, std::string>(std::string_view host, std::string_view path)>;

void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, AssetHandler handler);

}  // namespace webhost
