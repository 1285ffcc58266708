// The host's extension of the web process: WebKit loads it into every web process of the
// context that names its folder. It only keeps the process's heap trimmed (heap_trim.h); it
// reads no page and talks to no one.

#include <webkit2/webkit-web-extension.h>

#include <cstddef>
#include <optional>

#include "webhost/web_process/heap_trim.h"

namespace {

constexpr unsigned kTrimIntervalSeconds = 10;
constexpr std::size_t kMinFreeBytes = std::size_t{8} << 20;

std::optional<webhost::web_process::HeapUse> at_last_trim;

gboolean trim_tick(gpointer) {
  at_last_trim = webhost::web_process::trim_if_due(at_last_trim, kMinFreeBytes);
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_timeout_add_seconds(kTrimIntervalSeconds, trim_tick, nullptr);
}
