/*
 * Serves files from the embedded asset table. serve_asset trims and percent-decodes the request
 * path and tries a fixed list of candidate paths, each looked up by binary search in the
 * path-sorted entries. The found entry's content is Brotli-decompressed to exactly its recorded
 * size. The content type comes from the file extension, or from GLib's guess based on the bytes.
 * HTML documents also get a content policy extended with the table's script hashes and that
 * document's inline hashes.
 */
#include "shell/assets.h"

#include "shell/config.h"

#include <brotli/decode.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tamsel::shell {
namespace {

// lower_bound projects on AssetEntry::path, so it relies on entries being sorted by path; it lands
// on the first entry not less than the path, which counts only if it is an exact match.
const AssetEntry* find_entry(const AssetTable& table, std::string_view path) {
  auto it = std::ranges::lower_bound(table.entries, path, {}, &AssetEntry::path);
  return it != table.entries.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress(const AssetContent& content) {
  // The buffer is sized to the recorded decompressed length; the decoder updates `size` to the
  // bytes it wrote, and any result other than success, or a length differing from the record, is
  // treated as damage.
  std::string body(content.size, '\0');
  size_t size = body.size();
  auto result = BrotliDecoderDecompress(content.compressed_size, content.compressed, &size,
                                        reinterpret_cast<uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != content.size) {
    return std::unexpected(std::string("the embedded content is damaged"));
  }
  return body;
}

int hex_value(char c) {
  // Returns -1 for anything outside 0-9, a-f, A-F, which makes percent_decode keep the '%'
  // literally.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/c" has no extension;
  // "/x.tar.gz" gives "gz", and "/file." gives an empty extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two following characters that are both hex digits: "%41" becomes "A", while
    // "%zz" or a trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Invalid UTF-8 in the decoded bytes becomes U+FFFD; the GLib copy is freed by g_autofree after
  // being copied into the returned std::string.
  g_autofree gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  return valid;
}

std::string content_policy_with_hashes(std::span<const std::string_view> script_hashes,
                                       std::span<const std::string_view> inline_hashes) {
  std::string policy(config::content_security_policy);
  std::string sources;
  // Script-file hashes come first, then inline ones, each preceded by a space.
  for (auto hash : script_hashes) (sources += ' ') += hash;
  for (auto hash : inline_hashes) (sources += ' ') += hash;
  auto directive = policy.find("script-src ");
  auto end = policy.find(';', directive);
  // The sources go just before the ';' that ends script-src, so "script-src 'self'; style-src ..."
  // becomes "script-src 'self' h1 h2; style-src ...".
  policy.insert(end == std::string::npos ? policy.size() : end, sources);
  return policy;
}

std::string content_type_for(std::string_view path, std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types = {{
      {"html", "text/html"},          {"js", "text/javascript"},     {"mjs", "text/javascript"},
      {"css", "text/css"},            {"json", "application/json"},  {"map", "application/json"},
      {"txt", "text/plain"},          {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},         {"ico", "image/x-icon"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},        {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"wasm", "application/wasm"},   {"mp3", "audio/mpeg"},         {"wav", "audio/wav"},
      {"webmanifest", "application/manifest+json"},
  }};
  std::string extension(extension_of(path));
  // Lowercased first, so "/LOGO.PNG" still maps to image/png.
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  for (const auto& [known, type] : types) {
    if (extension == known) return std::string(type);
  }
  // Nothing conclusive in the name: let the content decide.
  std::string name(path);
  gboolean uncertain = FALSE;
  // The uncertainty flag is not consulted: any guess that maps to a MIME type is used, and only a
  // missing one falls back to octet-stream.
  g_autofree gchar* guessed =
      g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(body.data()), body.size(), &uncertain);
  g_autofree gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
  return mime ? mime : "application/octet-stream";
}

std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view raw = request_path;
  // One trailing slash is dropped, so "/docs/" can match "/docs/index.html" and "/" becomes empty.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  // An empty path means the root document; otherwise the leading slash is removed so each
  // candidate adds exactly one back.
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }

  // For "/settings" this tries "/settings", "/settings.html", "/settings/index.html", then
  // "/index.html", so any unknown deep link ends on the main document when it exists.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  const AssetEntry* entry = nullptr;
  std::string matched;
  for (const auto& candidate : candidates) {
    if ((entry = find_entry(table, candidate))) {
      matched = candidate;
      break;
    }
  }
  // Only reached when the table has no "/index.html" either.
  if (!entry) return std::unexpected("not found: " + std::string(request_path));
  // The content index is checked before use, so a bad table gives an error instead of an
  // out-of-range read.
  if (entry->content >= table.contents.size()) return std::unexpected(std::string("the embedded table is damaged"));

  auto body = decompress(table.contents[entry->content]);
  if (!body) return std::unexpected(body.error());

  ServedAsset served;
  // The matched path, not the request path, decides the type, so a deep link answered with
  // "/index.html" is served as text/html.
  served.content_type = content_type_for(matched, *body);
  if (matched.ends_with(".html")) {
    served.content_security_policy = content_policy_with_hashes(table.script_hashes, entry->inline_script_hashes);
  }
  served.matched_path = std::move(matched);
  served.body = std::move(*body);
  return served;
}

}  // namespace tamsel::shell
