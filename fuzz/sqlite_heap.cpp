#include "fuzz/sqlite_heap.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"

// The C library's allocator under the names it keeps beside the ones the sanitizers take over.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void __libc_free(void* block);

namespace {

// Each block starts with its size, as SQLite's allocator must be able to tell it; the header
// keeps the block aligned as malloc's are.
constexpr size_t kHeader = 16;

std::atomic<size_t> g_blocks{0};

uint8_t* Header(void* block) {
  return static_cast<uint8_t*>(block) - kHeader;
}

void* Allocate(int size) {
  auto* raw = static_cast<uint8_t*>(__libc_malloc(kHeader + static_cast<size_t>(size)));
  if (!raw) return nullptr;
  memcpy(raw, &size, sizeof size);
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  return raw + kHeader;
}

void Free(void* block) {
  if (!block) return;
  g_blocks.fetch_sub(1, std::memory_order_relaxed);
  __libc_free(Header(block));
}

void* Reallocate(void* block, int size) {
  auto* raw =
      static_cast<uint8_t*>(__libc_realloc(Header(block), kHeader + static_cast<size_t>(size)));
  if (!raw) return nullptr;
  memcpy(raw, &size, sizeof size);
  return raw + kHeader;
}

int Size(void* block) {
  int size = 0;
  memcpy(&size, Header(block), sizeof size);
  return size;
}

int Roundup(int size) {
  return (size + 7) & ~7;
}

int Init(void*) {
  return SQLITE_OK;
}

void Shutdown(void*) {}

const sqlite3_mem_methods kMethods = {Allocate, Free, Reallocate, Size,
                                      Roundup,  Init, Shutdown,   nullptr};

}  // namespace

void UseSqliteHeap() {
  FuzzCheck(sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) == SQLITE_OK,
            "SQLite's heap was not put in place");
}

size_t SqliteBlocksHeld() {
  return g_blocks.load(std::memory_order_relaxed);
}
