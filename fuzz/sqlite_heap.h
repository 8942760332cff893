// SQLite's own memory, for the targets that open the server's store: taken from the C library's
// heap, past AddressSanitizer's allocator and libFuzzer's hooks. SQLite is not built with the
// sanitizers, so they could only keep the books of its allocations (thousands an input, as this
// SQLite has no lookaside memory), and that bookkeeping was a third of each input's time. What
// the kit hands SQLite or copies out of it is checked as before. LeakSanitizer no longer sees
// SQLite's blocks, so the heap counts them: a store that leaves a statement unfinished or a
// connection open is found by the count.
#pragma once

#include <cstddef>

// Puts the heap in place as SQLite's allocator; before SQLite starts.
void UseSqliteHeap();
// The blocks SQLite holds now.
size_t SqliteBlocksHeld();
