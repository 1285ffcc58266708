/*
 * Compiles content-blocker rules asynchronously through a WebKit filter store and reports the
 * outcome to the caller's callback, either as an owning ContentFilter or as a failure text.
 */
#include "webhost/content_filter.h"

#include <memory>

namespace webhost {

void compile_content_filter(const std::filesystem::path& store_dir, const std::string& identifier,
                            const std::string& rules_json, std::function<void(ContentFilterResult)> done) {
  using Done = std::function<void(ContentFilterResult)>;
  // The pending save keeps what it needs of the store and the rules.
  g_autoptr(WebKitUserContentFilterStore) store = webkit_user_content_filter_store_new(store_dir.c_str());
  g_autoptr(GBytes) rules = g_bytes_new(rules_json.data(), rules_json.size());
  // The callback is moved onto the heap and passed as the user data. The completion handler takes
  // it back into a unique_ptr, so it is freed after its single call on either path.
  webkit_user_content_filter_store_save(
      store, identifier.c_str(), rules, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        g_autoptr(GError) error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        if (!filter) {
          const std::string text = error ? error->message : "unknown error";
          (*done)(std::unexpected("could not prepare the window's content rules: " + text));
          return;
        }
        (*done)(std::make_shared<ContentFilter>(filter));
      },
      new Done(std::move(done)));
}

}  // namespace webhost
