#pragma once
// Memory taken from the system as pages of its own, for large arenas of rows and cells: a
// release gives it back at once, whichever thread filled it (the allocator would keep freed
// chunks in the filling thread's arena), and large blocks may be backed by huge pages,
// which saves most of the page faults of a large read.
#include <cstddef>

// Zeroed pages of at least size bytes; throws std::bad_alloc when the system has none.
// huge: ask for huge pages, which a large arena filled and read many times gains by; a
// buffer filled once and read through may instead wait for the system to make them.
// populate: every page made at once, for a buffer about to be filled whole.
void* MapPages(std::size_t size, bool huge = true, bool populate = false);
// Gives back what MapPages gave (nullptr: nothing).
void UnmapPages(void* pages, std::size_t size);
