/*
 * Checks the bridge's helpers by their results alone. parse_bridge_request turns JSON text into a
 * command, an arguments object and a frame key, or into an error text. The argument readers and
 * chosen_path_answer return std::expected errors. new_frame_key, same_key and bridge_script cover
 * the per-window key, and parse_hex_color reads colours. Exact texts are compared, so any change
 * to a message's wording must be made here too.
 */
#include "webhost/bridge.h"
#include "webhost/bridge_request.h"

#include <gtest/gtest.h>

namespace {

TEST(BridgeRequest, MalformedRequestsAreRejectedWithAClearText) {
  // Any input that is not an object holding a string "command" gets this one text, whatever is
  // wrong with it; only a non-object "args" gets a text naming the command and the JSON type
  // found.
  const std::string malformed = "malformed request: expected an object with a \"command\" string";
  const std::pair<const char*, std::string> cases[] = {
      {"", malformed},
      {"not json", malformed},
      {"42", malformed},
      {"\"backend_health\"", malformed},
      {"[\"backend_health\"]", malformed},
      {"{}", malformed},
      {"{\"command\": 7}", malformed},
      {"{\"command\": null}", malformed},
      {"{\"command\": \"x\", \"args\": [1]}", "malformed request for \"x\": the arguments must be an object, got an array"},
      {"{\"command\": \"x\", \"args\": \"on\"}", "malformed request for \"x\": the arguments must be an object, got a string"},
  };
  for (const auto& [text, error] : cases) {
    auto request = webhost::parse_bridge_request(text);
    ASSERT_FALSE(request.has_value()) << text;
    EXPECT_EQ(request.error(), error) << text;
  }
}

TEST(BridgeRequest, WellFormedRequestsKeepTheirArguments) {
  // A missing "args" and an explicit null, in the next case, both come back as an empty JSON
  // object rather than null.
  auto plain = webhost::parse_bridge_request(R"({"command":"backend_health"})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->command, "backend_health");
  EXPECT_EQ(plain->args, nlohmann::json::object());

  auto null_args = webhost::parse_bridge_request(R"({"command":"quit_app","args":null})");
  ASSERT_TRUE(null_args.has_value());
  EXPECT_EQ(null_args->args, nlohmann::json::object());

  auto with_args = webhost::parse_bridge_request(R"({"command":"set_taskbar_attention","args":{"on":true,"x":[1]}})");
  ASSERT_TRUE(with_args.has_value());
  EXPECT_EQ(with_args->args, (nlohmann::json{{"on", true}, {"x", {1}}}));
}

// Only a string value is taken as the key; a missing, numeric or object value leaves the key
// empty, and same_key never matches an empty key.
TEST(BridgeRequest, TheFrameKeyIsReadOnlyAsText) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"command":"x","frame":"0123abcd"})", "0123abcd"},
      {R"({"command":"x"})", ""},
      {R"({"command":"x","frame":42})", ""},
      {R"({"command":"x","frame":{"toString":"0123abcd"}})", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(webhost::parse_bridge_request(text).value().frame_key, key) << text;
}

TEST(BridgeFrameKey, OnlyTheTopFramesScriptHoldsIt) {
  const std::string key = webhost::new_frame_key();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(webhost::new_frame_key(), key);  // every window its own

  // same_key needs both sides equal and non-empty, so a key one character short fails, and so do
  // two empty keys.
  EXPECT_TRUE(webhost::same_key(key, key));
  EXPECT_FALSE(webhost::same_key("", key));
  EXPECT_FALSE(webhost::same_key(key.substr(1), key));
  EXPECT_FALSE(webhost::same_key("", ""));  // no key is never a match

  // The script sends the key with every call, but `invoke`'s own text (which page script can
  // read with toString) does not show it.
  const std::string script = webhost::bridge_script({"__APP__", "app"}, key);
  // The key must appear once, as the constant frame declared before invoke; from invoke onward
  // only the shorthand property `frame` may appear, never the key text itself.
  const auto invoke = script.find("const invoke");
  ASSERT_NE(invoke, std::string::npos);
  EXPECT_NE(script.find("const frame = \"" + key + "\";"), std::string::npos);
  EXPECT_EQ(script.find(key, invoke), std::string::npos);
  EXPECT_NE(script.find("frame });", invoke), std::string::npos);
}

TEST(BridgeArguments, EachFailureNamesTheArgumentAndTheCommand) {
  const nlohmann::json args = {{"url", "https://x"}, {"on", true}, {"n", 1}, {"none", nullptr}};
  using Text = std::expected<std::string, std::string>;
  using Flag = std::expected<bool, std::string>;
  // On success the readers return the value itself; a missing key, a wrong JSON type or null each
  // give an error that names the argument, the command and the type found.
  EXPECT_EQ(webhost::string_arg(args, "url", "c"), Text("https://x"));
  EXPECT_EQ(webhost::bool_arg(args, "on", "c"), Flag(true));
  EXPECT_EQ(webhost::string_arg(args, "path", "opener:open_path").error(),
            "missing argument \"path\" for command \"opener:open_path\"");
  EXPECT_EQ(webhost::string_arg(args, "n", "c").error(), "argument \"n\" for command \"c\" must be a string, got a number");
  EXPECT_EQ(webhost::string_arg(args, "none", "c").error(), "argument \"none\" for command \"c\" must be a string, got null");
  EXPECT_EQ(webhost::bool_arg(args, "url", "c").error(), "argument \"url\" for command \"c\" must be a boolean, got a string");

  using Optional = std::expected<std::optional<std::string>, std::string>;
  // optional_string_arg treats absent and null alike as std::nullopt, but any other non-string
  // type is still an error.
  EXPECT_EQ(webhost::optional_string_arg(args, "absent", "c"), Optional(std::nullopt));
  EXPECT_EQ(webhost::optional_string_arg(args, "none", "c"), Optional(std::nullopt));
  EXPECT_EQ(webhost::optional_string_arg(args, "url", "c"), Optional(std::optional<std::string>("https://x")));
  EXPECT_EQ(webhost::optional_string_arg(args, "on", "c").error(),
            "argument \"on\" for command \"c\" must be a string or null, got a boolean");
}

TEST(BridgeAnswers, AChosenFolderIsHandedOverOnlyAsTheExactText) {
  using Answer = std::expected<nlohmann::json, std::string>;
  // No chosen folder answers JSON null; a valid UTF-8 path is handed back byte for byte.
  EXPECT_EQ(webhost::chosen_path_answer(std::nullopt), Answer(nullptr));
  EXPECT_EQ(webhost::chosen_path_answer("/home/a/Café"), Answer("/home/a/Café"));
  // A name in another encoding: refused with its repaired form, and the answer still forms.
  const auto latin1 = webhost::chosen_path_answer("/home/a/Caf\xe9");
  ASSERT_FALSE(latin1.has_value());
  // The bad byte is replaced by U+FFFD in the message, so the error text is valid UTF-8, and
  // nlohmann::json can dump it without throwing.
  EXPECT_EQ(latin1.error(), "the chosen folder's name is not valid UTF-8, so the app cannot use it: /home/a/Caf\uFFFD");
  EXPECT_NO_THROW((void)nlohmann::json(latin1.error()).dump());
}

TEST(BridgeArguments, HexColours) {
  using webhost::Rgb;
  // Only '#' followed by exactly six hex digits is accepted, in either case; for example, #17131A
  // gives 0x17=23, 0x13=19 and 0x1A=26.
  const std::pair<const char*, std::optional<Rgb>> cases[] = {
      {"#17131A", Rgb{23, 19, 26}}, {"#ffffff", Rgb{255, 255, 255}}, {"#000000", Rgb{0, 0, 0}},
      {"17131A", std::nullopt},     {"#17131", std::nullopt},        {"#17131A0", std::nullopt},
      {"#GG0000", std::nullopt},    {"", std::nullopt},              {"red", std::nullopt},
  };
  for (const auto& [text, rgb] : cases) EXPECT_EQ(webhost::parse_hex_color(text), rgb) << text;
}

}  // namespace
