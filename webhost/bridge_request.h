#pragma once
// The wire form of a call from page script: {"command": string, "args": object, "frame": string}.
// "frame" is the key only the bridge script in a window's top frame holds (see bridge.h).
// Decoding and argument checks are plain functions so that every rejection text is tested
// without a web view.
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace webhost {

struct BridgeRequest {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string frame_key;  // empty when the caller gave none (or not as a string)
};

std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view json_text);

// Named arguments; each failure names the argument and the command.
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view name,
                                                   std::string_view command);
std::expected<bool, std::string> bool_arg(const nlohmann::json& args, std::string_view name, std::string_view command);
// A string, or nothing for an absent or null argument.
std::expected<std::optional<std::string>, std::string> optional_string_arg(const nlohmann::json& args,
                                                                           std::string_view name,
                                                                           std::string_view command);

// The answer for a folder or file the user chose in a dialog: its path, or null when the dialog
// was cancelled. A file name need not be UTF-8, while the page only holds text: such a path is
// refused rather than handed over altered, where it would name what was not chosen (``what``
// names it in the failure).
std::expected<nlohmann::json, std::string> chosen_path_answer(const std::optional<std::string>& path,
                                                                std::string_view what = "folder");

// "#RRGGBB" as red, green and blue.
struct Rgb {
  int red, green, blue;
  bool operator==(const Rgb&) const = default;
};
std::optional<Rgb> parse_hex_color(std::string_view text);

}  // namespace webhost
