#include "shell/library_log.h"

#include <gtest/gtest.h>

namespace {

TEST(LibraryLog, MessagesBecomeShellLinesOneLineEach) {
  struct Case {
    const char* name;
    GLogLevelFlags level;
    const char* domain;  // nullptr: no domain field
    const char* message;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"warning with domain", G_LOG_LEVEL_WARNING, "Gtk", "cannot open display: :9", {"Gtk-WARNING: cannot open display: :9"}},
      {"critical", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL), "GLib-GObject",
       "g_object_ref: assertion failed", {"GLib-GObject-CRITICAL: g_object_ref: assertion failed"}},
      {"message without domain", G_LOG_LEVEL_MESSAGE, nullptr, "hello", {"Message: hello"}},
      {"several lines", G_LOG_LEVEL_WARNING, "WebKit", "first\r\nsecond\nthird\n",
       {"WebKit-WARNING: first", "  second", "  third"}},
      {"empty message", G_LOG_LEVEL_INFO, "x", "", {"x-INFO: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GLogField> fields = {{"PRIORITY", "4", -1}, {"MESSAGE", c.message, -1}};
    if (c.domain) fields.push_back({"GLIB_DOMAIN", c.domain, -1});
    EXPECT_EQ(tamsel::shell::library_log_lines(c.level, fields.data(), fields.size()), c.expected);
  }
  // A message given with its length is read only that far.
  const GLogField counted[] = {{"MESSAGE", "partly read", 6}, {"GLIB_DOMAIN", "Gdk", -1}};
  EXPECT_EQ(tamsel::shell::library_log_lines(G_LOG_LEVEL_WARNING, counted, 2),
            std::vector<std::string>{"Gdk-WARNING: partly"});
}

}  // namespace
