#include "webhost/web_process/heap_trim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace webhost::web_process {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(HeapTrim, TrimsAfterWorkWhenEnoughIsFreeAndLeavesAnIdleHeapAlone) {
  struct Case {
    const char* what;
    std::optional<HeapUse> last;
    HeapUse now;
    bool due;
  };
  const std::vector<Case> cases = {
      {"first look, plenty free", std::nullopt, {40 * kMiB, 30 * kMiB}, true},
      {"first look, little free", std::nullopt, {40 * kMiB, 2 * kMiB}, false},
      {"worked since the last trim", HeapUse{40 * kMiB, 30 * kMiB}, {41 * kMiB, 30 * kMiB}, true},
      {"nothing happened since", HeapUse{40 * kMiB, 30 * kMiB}, {40 * kMiB, 30 * kMiB}, false},
      {"worked, but too little free to matter", HeapUse{40 * kMiB, 30 * kMiB}, {60 * kMiB, 7 * kMiB}, false},
      {"exactly the threshold", HeapUse{40 * kMiB, 1 * kMiB}, {39 * kMiB, 8 * kMiB}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_due(c.last, c.now, 8 * kMiB), c.due) << c.what;
}

TEST(HeapTrim, ReadsThisProcesssHeapAndTrimsOnlyWhenDue) {
  // Many blocks freed leave free memory in the heap that a trim can give back.
  std::vector<void*> blocks;
  for (int i = 0; i < 4096; i++) blocks.push_back(std::malloc(4096));
  const HeapUse busy = read_heap_use();
  for (void* block : blocks) std::free(block);
  const HeapUse after = read_heap_use();
  EXPECT_LT(after.in_use, busy.in_use);
  EXPECT_GE(after.free, busy.free + 4096 * 4096 / 2);

  const auto trimmed = trim_if_due(std::nullopt, 1);
  ASSERT_TRUE(trimmed.has_value());
  // Nothing allocated since: the same reading comes back and no trim runs.
  EXPECT_EQ(trim_if_due(trimmed, 1)->in_use, trimmed->in_use);
  // Something allocated since: a new trim, and its reading is the one kept from then on.
  void* kept = std::malloc(1 << 16);
  static_cast<volatile char*>(kept)[0] = 1;  // kept for real, not optimised away
  const auto again = trim_if_due(trimmed, 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_GT(again->in_use, trimmed->in_use);
  std::free(kept);
  EXPECT_FALSE(trim_if_due(std::nullopt, std::size_t{1} << 40).has_value());
}

}  // namespace
}  // namespace webhost::web_process
