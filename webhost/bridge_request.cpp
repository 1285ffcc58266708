/*
 * Parses a bridge message's JSON into a BridgeRequest and supplies typed readers for its
 * arguments. Each reader returns the value or a failure text naming the argument, the command and
 * the type found. find_arg and wrong_type are shared by the readers, so missing and mistyped
 * arguments read alike. The file also turns chosen paths into answers and reads "#rrggbb" colors.
 */
#include "webhost/bridge_request.h"

#include <glib.h>

namespace webhost {
namespace {

// Integer, unsigned and floating numbers all read as "a number"; any other kind reads as
// unreadable.
std::string json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    default: return "an unreadable value";
  }
}

// The pointer refers into args and is valid only while args lives; find on a non-object finds
// nothing, so it reports the argument as missing.
std::expected<const nlohmann::json*, std::string> find_arg(const nlohmann::json& args, std::string_view name,
                                                           std::string_view command) {
  auto it = args.find(std::string(name));
  if (it == args.end()) return std::unexpected("missing argument \"" + std::string(name) + "\" for command \"" + std::string(command) + "\"");
  return &*it;
}

std::string wrong_type(std::string_view name, std::string_view command, std::string_view expected,
                       const nlohmann::json& got) {
  return "argument \"" + std::string(name) + "\" for command \"" + std::string(command) + "\" must be " +
         std::string(expected) + ", got " + json_type_name(got);
}

}  // namespace

std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view json_text) {
  // Parsed without exceptions: bad text yields a discarded value, which is refused here like a
  // missing or non-string command.
  auto value = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object() || !value.contains("command") || !value["command"].is_string()) {
    return std::unexpected(std::string("malformed request: expected an object with a \"command\" string"));
  }
  BridgeRequest request;
  request.command = value["command"].get<std::string>();
  // An absent or null args leaves request.args untouched; any non-object is refused, so
  // {"command":"x","args":[1]} fails with "got an array".
  if (auto args = value.find("args"); args != value.end() && !args->is_null()) {
    if (!args->is_object()) {
      return std::unexpected("malformed request for \"" + request.command +
                             "\": the arguments must be an object, got " + json_type_name(*args));
    }
    request.args = *args;
  }
  // A frame key that is absent or not a string is ignored rather than refused, leaving frame_key
  // untouched.
  if (auto key = value.find("frame"); key != value.end() && key->is_string()) request.frame_key = key->get<std::string>();
  return request;
}

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view name,
                                                   std::string_view command) {
  auto found = find_arg(args, name, command);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(wrong_type(name, command, "a string", **found));
  return (*found)->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const nlohmann::json& args, std::string_view name, std::string_view command) {
  auto found = find_arg(args, name, command);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_boolean()) return std::unexpected(wrong_type(name, command, "a boolean", **found));
  return (*found)->get<bool>();
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const nlohmann::json& args,
                                                                           std::string_view name,
                                                                           std::string_view command) {
  auto it = args.find(std::string(name));
  // Absent and null both mean no value; only another type is an error, worded "a string or null".
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(wrong_type(name, command, "a string or null", *it));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<nlohmann::json, std::string> chosen_path_answer(const std::optional<std::string>& path,
                                                                std::string_view what) {
  if (!path) return nlohmann::json(nullptr);
  // A path whose bytes are not UTF-8 is refused, and the message shows a repaired copy, because
  // the answer could not carry the real name unchanged.
  if (!g_utf8_validate_len(path->data(), path->size(), nullptr)) {
    g_autofree gchar* shown = g_utf8_make_valid(path->data(), static_cast<gssize>(path->size()));
    return std::unexpected("the chosen " + std::string(what) + "'s name is not valid UTF-8, so the app cannot use it: " + shown);
  }
  return nlohmann::json(*path);
}

std::optional<Rgb> parse_hex_color(std::string_view text) {
  // Only "#" plus six hex digits in either case is accepted: "#0a1B2c" gives 10, 27, 44, while
  // "#abc" and "#12345g" give nothing.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int channels[3];
  for (int i = 0; i < 3; ++i) {
    int high = nibble(text[1 + 2 * i]);
    int low = nibble(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two hex digits give high*16+low, so each channel stays within 0..255.
    channels[i] = high * 16 + low;
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

}  // namespace webhost
