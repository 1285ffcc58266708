#pragma once
// The command bridge between page script and native code. The host injects one global object
// whose `invoke(command, args)` posts {command, args} to a reply-capable script message handler
// and returns the reply as a promise: resolved with a JSON value or rejected with an Error whose
// message is the failure text.
#include "webhost/bridge_request.h"
#include "webhost/gobject_ptr.h"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace webhost {

struct BridgeSettings {
  std::string global_name;   // the global the page sees, e.g. "__APP__"
  std::string handler_name;  // the script message handler behind it
};

// The script placed in the top frame of every page of a bridged window before any page script
// runs. `frame_key` goes with every call it makes: the host answers no call without it.
std::string bridge_script(const BridgeSettings& settings, std::string_view frame_key);

// A fresh key for one window: 32 hexadecimal digits from the system's random source.
std::string new_frame_key();
// True when `given` is the non-empty `expected` key.
bool same_key(std::string_view given, std::string_view expected);

// One call from page script, answered exactly once. An invocation dropped without an answer
// rejects itself, so that a page never waits forever.
class Invocation {
 public:
  Invocation(WebKitScriptMessageReply* reply, JSCContext* context, std::string window_label, BridgeRequest request);
  ~Invocation();
  Invocation(Invocation&& other) noexcept;
  Invocation& operator=(Invocation&&) = delete;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  const std::string& command() const { return request_.command; }
  const nlohmann::json& args() const { return request_.args; }
  const std::string& frame_key() const { return request_.frame_key; }
  const std::string& window_label() const { return window_label_; }

  // Resolves with the value that `json_text` denotes.
  void resolve_json(std::string_view json_text);
  // Text that is not UTF-8 is repaired, never thrown about: an answer must always go out.
  void resolve(const nlohmann::json& value) {
    resolve_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void reject(std::string_view message);

 private:
  WebKitScriptMessageReply* reply_ = nullptr;  // one reference, released once answered
  GObjectPtr<JSCContext> context_;
  std::string window_label_;
  BridgeRequest request_;
};

}  // namespace webhost
