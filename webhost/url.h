#pragma once
// URL parsing for the decisions the host and its callers make about pages: scheme, host, port,
// credentials and path, with the host of web URLs folded to lower case.
#include <optional>
#include <string>
#include <string_view>

namespace webhost {

struct ParsedUrl {
  std::string scheme;                  // lower case
  std::string host;                    // empty when the URL has none; lower case for http(s)
  int port = -1;                       // the explicit port, or the scheme's default, or -1
  std::string user;                    // empty when absent
  bool has_password = false;           // true even for an empty password ("user:@host")
  std::string path;                    // as written, still percent-encoded
};

std::optional<ParsedUrl> parse_url(std::string_view text);

// Scheme, host and port: what two URLs must share to count as one origin.
struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const Origin&) const = default;
};

Origin origin_of(const ParsedUrl& url);

}  // namespace webhost
