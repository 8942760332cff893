#include "platform/mapping_guard.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

// The handler reads the table while any thread may change it, so every field is an atomic and
// no slot is ever freed: slots are reused, and more blocks are chained on when all are taken.
struct MappingGuard {
  std::atomic<uintptr_t> base{0};  // 0 free, 1 being filled in, else the mapping's address
  std::atomic<size_t> length{0};
  std::atomic<bool> faulted{false};
};

namespace {

using Slot = MappingGuard;

constexpr uintptr_t kFree = 0;
constexpr uintptr_t kFilling = 1;
constexpr size_t kSlotsPerBlock = 256;

struct Block {
  Slot slots[kSlotsPerBlock];
  std::atomic<Block*> next{nullptr};
};

Block g_firstBlock;
std::once_flag g_installOnce;
struct sigaction g_previous;
std::atomic<bool> g_installed{false};
// The registered mappings marked faulted now, so that the usual answer, none, costs one load.
std::atomic<int> g_faulted{0};

// Marks or unmarks the slot, keeping the count. Safe in the signal handler: both are lock-free.
void MarkFaulted(Slot& slot, bool faulted) {
  if (slot.faulted.exchange(faulted, std::memory_order_acq_rel) != faulted) {
    g_faulted.fetch_add(faulted ? 1 : -1, std::memory_order_acq_rel);
  }
}

Slot* FindSlot(uintptr_t address) {
  for (Block* block = &g_firstBlock; block; block = block->next.load(std::memory_order_acquire)) {
    for (Slot& slot : block->slots) {
      uintptr_t base = slot.base.load(std::memory_order_acquire);
      if (base > kFilling && address - base < slot.length.load(std::memory_order_acquire)) {
        return &slot;
      }
    }
  }
  return nullptr;
}

// What the process would have done without us.
void PassOn(int signal, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  // The default action: with it back in place, a fault happens again as the instruction is
  // retried; a signal sent by a process is sent again.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &fallback, nullptr);
  if (info->si_code <= 0) raise(SIGBUS);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  int savedErrno = errno;
  Slot* slot = info->si_code > 0 ? FindSlot(reinterpret_cast<uintptr_t>(info->si_addr)) : nullptr;
  if (slot) {
    // The whole mapping goes, not just the page: the object is lost to this process either
    // way, and its user then sees one consistent, empty copy. A raw system call: the C
    // library's mmap may be wrapped by tools that do not expect to run in a signal handler.
    uintptr_t base = slot->base.load(std::memory_order_acquire);
    long mapped = syscall(SYS_mmap, base, slot->length.load(std::memory_order_acquire),
                          PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (mapped == static_cast<long>(base)) {
      MarkFaulted(*slot, true);
      errno = savedErrno;
      return;
    }
  }
  errno = savedErrno;
  PassOn(signal, info, context);
}

void Install() {
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &g_previous) == 0) g_installed.store(true);
}

// A library that is unloaded takes its handler's code with it: the handler that was there
// before comes back, unless someone has put another one in place since.
struct Uninstall {
  ~Uninstall() {
    if (!g_installed.load()) return;
    struct sigaction current;
    if (sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == OnBusError) {
      sigaction(SIGBUS, &g_previous, nullptr);
    }
  }
} g_uninstall;

}  // namespace

MappingGuard* GuardMapping(void* base, size_t length) {
  std::call_once(g_installOnce, Install);
  Block* block = &g_firstBlock;
  for (;;) {
    for (Slot& slot : block->slots) {
      uintptr_t expected = kFree;
      if (!slot.base.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
        continue;
      }
      slot.length.store(length, std::memory_order_release);
      slot.faulted.store(false, std::memory_order_release);
      slot.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
      return &slot;
    }
    Block* next = block->next.load(std::memory_order_acquire);
    if (!next) {
      auto* fresh = new (std::nothrow) Block;
      if (!fresh) return nullptr;
      if (block->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel)) {
        next = fresh;
      } else {
        delete fresh;
      }
    }
    block = next;
  }
}

void UnguardMapping(MappingGuard* guard) {
  if (!guard) return;
  MarkFaulted(*guard, false);
  guard->base.store(kFree, std::memory_order_release);
}

bool MappingFaulted(const MappingGuard* guard) {
  return guard && guard->faulted.load(std::memory_order_acquire);
}

void ClearMappingFault(MappingGuard* guard) {
  if (guard) MarkFaulted(*guard, false);
}

bool AnyMappingFaulted() {
  return g_faulted.load(std::memory_order_acquire) != 0;
}

}  // namespace platform
