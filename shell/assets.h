#pragma once
// Serving the embedded interface on the asset scheme: route lookup, decompression, content type
// and, for HTML documents only, the content policy with that document's script hashes.
#include "shell/asset_table.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::shell {

struct ServedAsset {
  std::string matched_path;
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;
};

// Looks `request_path` up as the path itself, then with ".html", then with "/index.html", then
// "/index.html", so that routes and unknown deep links all land on a document.
std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view request_path);

// Percent-decoding; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The configured policy with the hashes added to its script sources.
std::string content_policy_with_hashes(std::span<const std::string_view> script_hashes,
                                       std::span<const std::string_view> inline_hashes);

std::string content_type_for(std::string_view path, std::string_view body);

}  // namespace tamsel::shell
