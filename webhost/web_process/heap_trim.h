#pragma once
// When the web process hands the free pages of its heap back to the system.
//
// The page's work (layout, painting, the software renderer's frames) allocates and frees a lot
// through malloc, spread over several threads' arenas. What is freed stays mapped in the arenas
// and counts against the process as long as it lives; only malloc_trim returns the free pages in
// the middle of an arena. A trim now and then, after work and never while nothing happens, keeps
// the process at what it really uses.

#include <cstddef>
#include <optional>

namespace webhost::web_process {

struct HeapUse {
  std::size_t in_use = 0;  // bytes handed out and not yet freed
  std::size_t free = 0;    // bytes free inside the arenas
};

// A trim is due when the heap has been worked since the last one (its in-use total moved, so an
// idle process is never woken to trim the same pages again) and holds at least `min_free` bytes
// that a trim could give back.
bool trim_due(const std::optional<HeapUse>& at_last_trim, const HeapUse& now, std::size_t min_free);

// How much the process's malloc heap holds now (every arena).
HeapUse read_heap_use();

// Trims when `trim_due` says so; returns the reading taken at the trim, or `at_last_trim`.
std::optional<HeapUse> trim_if_due(const std::optional<HeapUse>& at_last_trim, std::size_t min_free);

}  // namespace webhost::web_process
