// The kit's clock: a 32-bit millisecond tick that wraps like the original system's. Budgets
// are measured as unsigned differences of ticks, so a wrap costs nothing.
//
// Every wait of the kit that can run out of time (sleeps, event waits, lock waits, serial port
// waits) is made in this layer, so that a program can put a timekeeper of its own in place of
// the system's clock. A wait without a time limit for another thread of the process to get on
// (the server's capture worker for work, its requests for the worker to stop) asks no clock.
// The one exception is the server's real reader: libfprint's thread turns GLib's loop on the
// system's clock, and the server's waits for that thread keep the same clock.
#pragma once

#include <cstdint>

namespace platform {

uint32_t GetTickCount();
void SleepMs(uint32_t ms);

// True once `budgetMs` have passed since `startTick`.
inline bool TickBudgetSpent(uint32_t startTick, uint32_t budgetMs) {
  return static_cast<uint32_t>(GetTickCount() - startTick) > budgetMs;
}

// What a wait waits for, checked by the waiting thread itself (the check may act: a lock is
// taken by the check that finds it free). Refers to the callable, which outlives the wait.
class WaitCondition {
 public:
  template <typename Check>
  explicit WaitCondition(Check& check)
      : check_([](void* c) { return static_cast<bool>((*static_cast<Check*>(c))()); }),
        context_(&check) {}
  bool operator()() const { return check_(context_); }

 private:
  bool (*check_)(void*);
  void* context_;
};

// Keeps time in place of the system, for a program that runs the kit's code under its own
// control: the fuzz targets serve requests, make the library's calls and drive pipes against
// a tick count of their own, and a wait returns as soon as nothing can end it instead of
// sleeping out its budget. While one is in place every tick and every wait of the process
// comes here. Nothing in the kit puts one in place.
class Timekeeper {
 public:
  virtual uint32_t tickCount() = 0;
  // Stands for a wait of at most `ms` milliseconds (0xFFFFFFFF: no limit) until `ready`
  // holds; returns whether it holds.
  virtual bool wait(const WaitCondition& ready, uint32_t ms) = 0;

 protected:
  ~Timekeeper() = default;
};

// Puts `keeper` in place for every thread of the process, or the system's clock back (null).
// Changed only while no other thread of the kit waits.
void UseTimekeeper(Timekeeper* keeper);
// The timekeeper in place; null while the system keeps time.
Timekeeper* CurrentTimekeeper();

}  // namespace platform
