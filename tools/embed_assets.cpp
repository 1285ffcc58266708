// Packs the interface's static export into a C++ source file: a table from absolute path to
// brotli-compressed content (identical contents stored once), the SHA-256 content-policy hashes
// of every script file and of every inline script of each HTML document, and optionally a window
// icon as raw RGBA.
//
//   tamsel_embed_assets --input DIR --output FILE.cpp --symbol NAME [--icon PNG]
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path input;
  fs::path output;
  std::string symbol;
  std::optional<fs::path> icon;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--input") options.input = value;
    else if (flag == "--output") options.output = value;
    else if (flag == "--symbol") options.symbol = value;
    else if (flag == "--icon") options.icon = value;
    else return std::nullopt;
  }
  if (options.input.empty() || options.output.empty() || options.symbol.empty()) return std::nullopt;
  return options;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return text;
}

bool ends_with(const std::string& text, std::string_view suffix) { return text.ends_with(suffix); }

bool is_script_path(const std::string& path) {
  std::string name = lower(path);
  return ends_with(name, ".js") || ends_with(name, ".mjs") || ends_with(name, ".cjs");
}

bool is_html_path(const std::string& path) { return ends_with(lower(path), ".html"); }

// 'sha256-<base64 of the digest>', the form a content policy lists.
std::string policy_hash(std::string_view bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string hash = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return hash;
}

std::string content_key(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string key = hex;
  g_free(hex);
  return key;
}

// The text of every <script> element without a src attribute, exactly as written.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string folded = lower(html);
  size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    size_t after_name = at + 7;
    if (after_name < folded.size() && !(g_ascii_isspace(folded[after_name]) || folded[after_name] == '>' ||
                                        folded[after_name] == '/')) {
      at = after_name;
      continue;
    }
    // Walk the attributes, minding quotes, to the end of the start tag.
    bool has_src = false;
    size_t i = after_name;
    char quote = 0;
    std::string name;
    for (; i < folded.size(); ++i) {
      char c = folded[i];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (c == '>') break;
      if (g_ascii_isalnum(c) || c == '-' || c == '_') {
        name += c;
      } else {
        if (name == "src") has_src = true;
        name.clear();
      }
    }
    if (name == "src") has_src = true;
    if (i >= folded.size()) break;
    size_t body_start = i + 1;
    size_t body_end = folded.find("</script", body_start);
    if (body_end == std::string::npos) break;
    if (!has_src) scripts.push_back(html.substr(body_start, body_end - body_start));
    at = body_end + 8;
  }
  return scripts;
}

std::optional<std::string> compress(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

void write_bytes(std::ostream& out, std::string_view bytes) {
  int column = 0;
  for (unsigned char byte : bytes) {
    out << static_cast<unsigned>(byte) << ',';
    if (++column == 32) {
      out << '\n';
      column = 0;
    }
  }
}

std::string cpp_string(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::optional<std::string> icon_rgba(const fs::path& png) {
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!loaded) {
    std::cerr << "cannot read the icon " << png << ": " << error->message << '\n';
    g_error_free(error);
    return std::nullopt;
  }
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(loaded, 32, 32, GDK_INTERP_BILINEAR);
  g_object_unref(loaded);
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
  g_object_unref(scaled);
  std::string rgba;
  const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha);
  int stride = gdk_pixbuf_get_rowstride(with_alpha);
  for (int y = 0; y < 32; ++y) rgba.append(reinterpret_cast<const char*>(pixels + y * stride), 32 * 4);
  g_object_unref(with_alpha);
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: tamsel_embed_assets --input DIR --output FILE.cpp --symbol NAME [--icon PNG]\n";
    return 2;
  }
  std::error_code error;
  if (!fs::is_directory(options->input, error)) {
    std::cerr << "not a folder: " << options->input << '\n';
    return 1;
  }

  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(options->input, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::string relative = fs::relative(it->path(), options->input).generic_string();
    files.emplace_back("/" + relative, it->path());
  }
  if (error) {
    std::cerr << "cannot list " << options->input << ": " << error.message() << '\n';
    return 1;
  }
  std::ranges::sort(files);

  struct Content {
    std::string compressed;
    size_t size;
  };
  std::vector<Content> contents;
  std::map<std::string, size_t> content_by_key;
  struct Entry {
    std::string path;
    size_t content;
    std::vector<std::string> inline_hashes;
  };
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;

  for (const auto& [path, source] : files) {
    auto bytes = read_file(source);
    if (!bytes) {
      std::cerr << "cannot read " << source << '\n';
      return 1;
    }
    std::string key = content_key(*bytes);
    auto [slot, fresh] = content_by_key.try_emplace(key, contents.size());
    if (fresh) {
      auto compressed = compress(*bytes);
      if (!compressed) {
        std::cerr << "cannot compress " << source << '\n';
        return 1;
      }
      contents.push_back({std::move(*compressed), bytes->size()});
    }
    Entry entry{path, slot->second, {}};
    if (is_html_path(path)) {
      for (const auto& script : inline_scripts(*bytes)) entry.inline_hashes.push_back(policy_hash(script));
    }
    if (is_script_path(path)) script_hashes.push_back(policy_hash(*bytes));
    entries.push_back(std::move(entry));
  }

  std::ostringstream out;
  out << "// Generated by tools/embed_assets.cpp; do not edit.\n"
      << "// " << entries.size() << " paths over " << contents.size() << " distinct contents.\n"
      << "#include \"shell/asset_table.h\"\n\n"
      << "namespace tamsel::shell {\nconst AssetTable& " << options->symbol << "();\n"
      << "std::span<const unsigned char> " << options->symbol << "_icon_rgba();\n}  // namespace tamsel::shell\n\n"
      << "namespace {\n\n";
  for (size_t i = 0; i < contents.size(); ++i) {
    out << "const unsigned char content_" << i << "[] = {\n";
    write_bytes(out, contents[i].compressed);
    out << "};\n";
  }
  out << "\nconstexpr tamsel::shell::AssetContent contents[] = {\n";
  for (size_t i = 0; i < contents.size(); ++i) {
    out << "    {content_" << i << ", sizeof(content_" << i << "), " << contents[i].size << "},\n";
  }
  out << "};\n\nconstexpr std::string_view script_hashes[] = {\n";
  for (const auto& hash : script_hashes) out << "    " << cpp_string(hash) << ",\n";
  if (script_hashes.empty()) out << "    \"\",\n";
  out << "};\n\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].inline_hashes.empty()) continue;
    out << "constexpr std::string_view inline_hashes_" << i << "[] = {\n";
    for (const auto& hash : entries[i].inline_hashes) out << "    " << cpp_string(hash) << ",\n";
    out << "};\n";
  }
  out << "\nconstexpr tamsel::shell::AssetEntry entries[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << cpp_string(entries[i].path) << ", " << entries[i].content << ", ";
    if (entries[i].inline_hashes.empty()) {
      out << "{}";
    } else {
      out << "inline_hashes_" << i;
    }
    out << "},\n";
  }
  out << "};\n\n}  // namespace\n\n";
  out << "const tamsel::shell::AssetTable& tamsel::shell::" << options->symbol << "() {\n"
      << "  static constexpr tamsel::shell::AssetTable table{entries, contents, {script_hashes, "
      << script_hashes.size() << "}};\n"
      << "  return table;\n}\n";

  if (options->icon) {
    auto rgba = icon_rgba(*options->icon);
    if (!rgba) return 1;
    out << "\nnamespace {\nconst unsigned char icon_rgba[] = {\n";
    write_bytes(out, *rgba);
    out << "};\n}  // namespace\n\n"
        << "std::span<const unsigned char> tamsel::shell::" << options->symbol << "_icon_rgba() { return icon_rgba; }\n";
  }

  // Written beside the target and renamed over it: a failed write leaves the previous table (or
  // none), never half of one that a later build would take for finished.
  const std::string text = out.str();
  fs::create_directories(options->output.parent_path(), error);
  fs::path partial = options->output;
  partial += ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
      std::cerr << "cannot write " << partial << '\n';
      fs::remove(partial, error);
      return 1;
    }
  }
  fs::rename(partial, options->output, error);
  if (error) {
    std::cerr << "cannot replace " << options->output << ": " << error.message() << '\n';
    fs::remove(partial, error);
    return 1;
  }
  return 0;
}
