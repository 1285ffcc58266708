#pragma once
// Compiled content-blocker rules for a window. They stop matching loads inside WebKit before a
// request leaves, in every frame; a stopped main-frame load is reported to the window's hook,
// a stopped sub-frame load stays silent.
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace webhost {

class ContentFilter {
 public:
  explicit ContentFilter(WebKitUserContentFilter* adopted) : filter_(adopted) {}
  ~ContentFilter() { webkit_user_content_filter_unref(filter_); }
  ContentFilter(const ContentFilter&) = delete;
  ContentFilter& operator=(const ContentFilter&) = delete;
  WebKitUserContentFilter* get() const { return filter_; }

 private:
  WebKitUserContentFilter* filter_;
};

using ContentFilterResult = std::expected<std::shared_ptr<ContentFilter>, std::string>;

// Compiles `rules_json` (WebKit content-blocker rules) into `store_dir` and calls `done` on the
// main loop.
void compile_content_filter(const std::filesystem::path& store_dir, const std::string& identifier,
                            const std::string& rules_json, std::function<void(ContentFilterResult)> done);

}  // namespace webhost
