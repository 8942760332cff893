// The fuzz targets' timekeeper: every input runs against a tick count of the target's own, and
// no wait sleeps out its budget.
//
// The target's thread (the driver) runs the input. When it waits, the other side of the code
// under test acts first, one step at a time (the pump: a server of the target answering, a
// reader of the target emptying a pipe), so that what the wait needs comes at once. Threads of
// the code under test (the library's event thread, the server's capture worker) are helpers:
// their waits end when what they wait for comes, or when the driver has let their time pass.
// Before it lets time pass, the driver waits until every helper has settled: waiting in the
// clock, or blocked outside it (in a wait of its own that only the driver can end). Time moves
// only when nothing else can end a wait, so an input runs the same way however fast the
// machine is, and a time-out costs nothing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/time.h"

class FuzzClock final : public platform::Timekeeper {
 public:
  // One step of the other side; true when it did something.
  using Pump = std::function<bool()>;

  // Puts itself in place for the whole process; the calling thread becomes the driver. The
  // tick count starts a minute before it wraps, as the system's does every 49 days.
  explicit FuzzClock(Pump pump = {});
  ~FuzzClock();
  FuzzClock(const FuzzClock&) = delete;
  FuzzClock& operator=(const FuzzClock&) = delete;

  uint32_t tickCount() override;
  bool wait(const platform::WaitCondition& ready, uint32_t ms) override;

  // Runs the pump and lets the helpers act until neither has anything left to do.
  void settle();

  // How many helpers have joined the clock so far: a thread joins at its first wait in it.
  uint64_t joined();
  // Waits (on the system's clock) until more than `count` helpers have joined. A thread the
  // driver has just started is unknown to the clock until it waits there, and a wait of the
  // driver meanwhile would let time pass as if nothing could end it.
  void awaitJoined(uint64_t count);

  // When the driver is blocked outside the clock (for a lock a waiting helper holds, or for a
  // helper to stop), the earliest waiting helper has its time pass, as it would while the
  // driver waited. This marks a call of the driver into the code under test that is likely to
  // block so (the server stopping its capture worker): the helpers then look for it often.
  class Outside {
   public:
    explicit Outside(FuzzClock& clock);
    ~Outside();
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;

   private:
    FuzzClock& clock_;
  };

 private:
  struct Helper;
  using Ticks = uint64_t;
  static constexpr Ticks kNever = UINT64_MAX;

  bool driverWait(const platform::WaitCondition& ready, Ticks deadline);
  bool helperWait(const platform::WaitCondition& ready, Ticks deadline);
  Helper& helperOfThisThread();
  // Runs one step of the pump unless another thread runs it; true when it did something.
  bool pumpOnce();
  // Lets the helpers look at what changed and waits until each has settled, or until `ready`
  // holds (*held; null: until they have settled). True when a helper got on meanwhile.
  bool settleHelpers(const platform::WaitCondition* ready, bool* held);
  // The earliest time a helper waits for; kNever when none does.
  Ticks nextHelperDeadline();
  void advanceTo(Ticks when);
  // Whether the driver is blocked outside the clock.
  bool driverBlockedOutside();

  Pump pump_;
  pid_t driver_;
  int driverStat_;
  std::mutex pumpLock_;

  std::atomic<Ticks> now_;  // changed under lock_
  // How deep the driver is in calls of the clock; it may block on lock_ there.
  std::atomic<int> driverInClock_{0};

  std::mutex lock_;
  std::condition_variable changed_;  // for helpers: time passed, or the driver acted
  std::condition_variable settled_;  // for the driver: a helper parked or got on
  uint64_t generation_ = 0;          // bumped whenever a helper should look again
  uint64_t progress_ = 0;            // bumped whenever a helper's wait ends or its pump acts
  int outside_ = 0;
  uint64_t joined_ = 0;
  std::map<pid_t, std::unique_ptr<Helper>> helpers_;
};
