#pragma once
// The embedded interface as the build packs it (tools/embed_assets.cpp writes the tables): every
// path of the static export with its brotli-compressed content, identical contents stored once,
// and the content-policy hashes of the scripts.
#include <cstddef>
#include <span>
#include <string_view>

namespace tamsel::shell {

struct AssetContent {
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // once decompressed
};

struct AssetEntry {
  std::string_view path;  // absolute, beginning with "/"
  std::size_t content;    // index into AssetTable::contents
  std::span<const std::string_view> inline_script_hashes;  // HTML documents only
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by path
  std::span<const AssetContent> contents;
  std::span<const std::string_view> script_hashes;  // one per script file
};

// The interface compiled into this executable, and its window icon (32 x 32, RGBA).
const AssetTable& embedded_assets();
std::span<const unsigned char> embedded_assets_icon_rgba();

}  // namespace tamsel::shell
