/*
 * Reads glibc's malloc totals across all arenas and calls malloc_trim(0) when trim_due allows; the
 * caller keeps the returned reading for its next call.
 */
#include "webhost/web_process/heap_trim.h"

#include <malloc.h>

namespace webhost::web_process {

bool trim_due(const std::optional<HeapUse>& at_last_trim, const HeapUse& now, std::size_t min_free) {
  if (now.free < min_free) return false;
  return !at_last_trim || at_last_trim->in_use != now.in_use;
}

HeapUse read_heap_use() {
  const struct mallinfo2 info = mallinfo2();
  return HeapUse{info.uordblks, info.fordblks};
}

std::optional<HeapUse> trim_if_due(const std::optional<HeapUse>& at_last_trim, std::size_t min_free) {
  const HeapUse now = read_heap_use();
  // Returning the old reading keeps the comparison anchored to the last actual trim.
  if (!trim_due(at_last_trim, now, min_free)) return at_last_trim;
  malloc_trim(0);
  return now;
}

}  // namespace webhost::web_process
