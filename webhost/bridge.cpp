#include "webhost/bridge.h"

#include <sys/random.h>

#include <utility>

namespace webhost {

std::string bridge_script(const BridgeSettings& settings, std::string_view frame_key) {
  // The handler is looked up once, before page script runs, so that a page cannot swap it out
  // from under the global. Arguments that cannot be posted (functions, cycles) reject instead of
  // throwing into the caller. The key lives outside `invoke`, so that the function's source text
  // does not show it.
  const std::string handler = nlohmann::json(settings.handler_name).dump();
  const std::string global = nlohmann::json(settings.global_name).dump();
  const std::string key = nlohmann::json(std::string(frame_key)).dump();
  return "(() => {\n"
         "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  const handler = handlers && handlers[" + handler + "];\n"
         "  if (!handler) return;\n"
         "  const post = handler.postMessage.bind(handler);\n"
         "  const frame = " + key + ";\n"
         "  const invoke = async (command, args) => {\n"
         "    if (typeof command !== 'string') throw new Error('invoke needs a command name');\n"
         "    return post({ command, args: args === undefined ? {} : args, frame });\n"
         "  };\n"
         "  Object.defineProperty(window, " + global + ", {\n"
         "    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,\n"
         "  });\n"
         "})();\n";
}

std::string new_frame_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
    // Interrupted: try again. The random source never runs dry once the system has booted.
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char byte : bytes) {
    key.push_back(digits[byte >> 4]);
    key.push_back(digits[byte & 0xF]);
  }
  return key;
}

bool same_key(std::string_view given, std::string_view expected) {
  // Compared in full whatever the first difference, so that timing says nothing of the key.
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

Invocation::Invocation(WebKitScriptMessageReply* reply, JSCContext* context, std::string window_label,
                       BridgeRequest request)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(GObjectPtr<JSCContext>::ref(context)),
      window_label_(std::move(window_label)),
      request_(std::move(request)) {}

Invocation::Invocation(Invocation&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)),
      context_(std::move(other.context_)),
      window_label_(std::move(other.window_label_)),
      request_(std::move(other.request_)) {}

Invocation::~Invocation() {
  if (reply_) reject("\"" + request_.command + "\" ended without an answer");
}

void Invocation::resolve_json(std::string_view json_text) {
  if (!reply_) return;
  std::string text(json_text);
  g_autoptr(JSCValue) value = jsc_value_new_from_json(context_.get(), text.c_str());
  if (!value) {
    reject("\"" + request_.command + "\" produced an unreadable answer");
    return;
  }
  webkit_script_message_reply_return_value(reply_, value);
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

void Invocation::reject(std::string_view message) {
  if (!reply_) return;
  std::string text(message);
  webkit_script_message_reply_return_error_message(reply_, text.c_str());
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

}  // namespace webhost
