/*
 * Forks a child, caps its data size at what it already uses plus 1 MiB, then takes 256-byte blocks
 * until malloc fails, so the piece runs with no memory left. The blocks are then freed, the check
 * runs, and its result becomes the child's exit status. Status 255 is kept to mean the shortage
 * could not be set up.
 */
#include "tests/support/memory_shortage.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The process's data size in bytes, as the kernel counts it against RLIMIT_DATA.
rlim_t DataSize() {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  unsigned long kb = 0;
  while (fgets(line, sizeof line, status)) {
    if (sscanf(line, "VmData: %lu kB", &kb) == 1) break;
  }
  fclose(status);
  return static_cast<rlim_t>(kb) * 1024;
}

constexpr int kCouldNotRunShort = 255;

int InChild(const std::function<void()>& piece, const std::function<int()>& check) {
  std::vector<void*> held;
  // Reserved before measuring, so the vector's own storage counts as used and push_back never
  // allocates; 1 MiB of 256-byte blocks is 4,096, far below the 2^20 capacity, so a full vector
  // means the cap never took hold.
  held.reserve(1 << 20);
  const rlim_t used = DataSize();
  rlimit limit{used + (1 << 20), RLIM_INFINITY};
  if (used == 0 || setrlimit(RLIMIT_DATA, &limit) != 0) return kCouldNotRunShort;
  while (held.size() < held.capacity()) {
    void* block = malloc(256);
    if (!block) break;
    held.push_back(block);
  }
  if (held.size() == held.capacity()) return kCouldNotRunShort;
  piece();
  for (void* block : held) free(block);
  return check();
}

}  // namespace

int RunShortOfMemory(const std::function<void()>& piece, const std::function<int()>& check) {
  // Flushing first keeps buffered output from being written twice, once by each process.
  fflush(nullptr);
  pid_t child = fork();
  // _exit keeps the child from running the parent's exit handlers and static destructors.
  if (child == 0) _exit(InChild(piece, check));
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  int code = WEXITSTATUS(status);
  return code == kCouldNotRunShort ? -1 : code;
}
