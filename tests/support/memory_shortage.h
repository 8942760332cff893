// Runs a piece of a test in a child process that has run out of memory: its data size is
// capped a little above what it uses and every byte left is taken before the piece runs, so
// that the next allocation of any size fails. Then the memory is given back and the check runs
// in the same child; its answer is the child's exit status.
#pragma once

#include <functional>

// The check's answer (0 for what the test wants), or -1 when the child could not be brought
// short of memory or did not end normally (a crash, an abort, an exception).
int RunShortOfMemory(const std::function<void()>& piece, const std::function<int()>& check);

// A sanitizer's allocator ends the process when memory runs out instead of returning none.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAllocatorReturnsNull = false;
#else
inline constexpr bool kAllocatorReturnsNull = true;
#endif
