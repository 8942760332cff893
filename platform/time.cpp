/*
 * Holds the timekeeper pointer, shared by all threads, and sends each tick reading and sleep to it
 * while one is set; otherwise the monotonic system clock is used.
 */
#include "platform/time.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {
std::atomic<Timekeeper*> g_keeper{nullptr};
}  // namespace

void UseTimekeeper(Timekeeper* keeper) {
  g_keeper.store(keeper, std::memory_order_release);
}

Timekeeper* CurrentTimekeeper() {
  return g_keeper.load(std::memory_order_acquire);
}

uint32_t GetTickCount() {
  if (Timekeeper* keeper = CurrentTimekeeper()) return keeper->tickCount();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Truncating to 32 bits makes the tick wrap every 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
  if (Timekeeper* keeper = CurrentTimekeeper()) {
    // A condition that never holds makes the keeper's wait last its whole budget, as a sleep does.
    auto never = [] { return false; };
    keeper->wait(WaitCondition(never), ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
