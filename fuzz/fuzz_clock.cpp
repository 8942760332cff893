#include "fuzz/fuzz_clock.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

constexpr uint64_t kStartTick = (uint64_t{1} << 32) - 60000;
// A waiting helper looks now and then whether the driver is blocked outside the clock: soon
// after it parked, less often the longer it waits, and often while the driver is in a call
// that may wait for a helper.
constexpr auto kFirstParkedLook = std::chrono::microseconds(20);
constexpr auto kLongestParkedLook = std::chrono::microseconds(1000);
constexpr auto kOutsideLook = std::chrono::microseconds(50);
// How often the driver looks again at a helper that runs outside the clock: soon at first, less
// often while the helper computes.
constexpr auto kFirstRunningLook = std::chrono::microseconds(10);
constexpr auto kLongestRunningLook = std::chrono::microseconds(1000);

thread_local bool t_inPump = false;

// Counts the driver in while it is in a call of the clock.
class InClock {
 public:
  explicit InClock(std::atomic<int>& depth) : depth_(depth) { ++depth_; }
  ~InClock() { --depth_; }
  InClock(const InClock&) = delete;
  InClock& operator=(const InClock&) = delete;

 private:
  std::atomic<int>& depth_;
};

pid_t ThisThread() {
  static thread_local pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return tid;
}

int OpenThreadStat(pid_t tid) {
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// The scheduler's state of a thread: 'R' running or about to, 'S' asleep in a wait, 'D' in
// I/O; 0 once the thread is gone.
char ThreadState(int stat) {
  char text[512];
  ssize_t n = pread(stat, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* name_end = strrchr(text, ')');
  return name_end && name_end[1] == ' ' ? name_end[2] : 0;
}

// Running, or between two steps of running: neither waiting nor gone.
bool Busy(char state) {
  return state == 'R' || state == 'D';
}

}  // namespace

struct FuzzClock::Helper {
  explicit Helper(pid_t thread) : stat(OpenThreadStat(thread)) {}
  ~Helper() {
    if (stat >= 0) close(stat);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  int stat;                     // the thread's scheduler state
  std::atomic<int> inClock{0};  // in a call of the clock
  bool parked = false;          // waiting in the clock for the driver to move
  uint64_t seen = 0;            // the generation it looked at before it parked
  Ticks deadline = kNever;
};

FuzzClock::FuzzClock(Pump pump)
    : pump_(std::move(pump)),
      driver_(ThisThread()),
      driverStat_(OpenThreadStat(driver_)),
      now_(kStartTick) {
  FuzzCheck(driverStat_ >= 0, "the driver's scheduler state cannot be read");
  platform::UseTimekeeper(this);
}

FuzzClock::~FuzzClock() {
  platform::UseTimekeeper(nullptr);
  close(driverStat_);
}

uint32_t FuzzClock::tickCount() {
  return static_cast<uint32_t>(now_.load());
}

bool FuzzClock::wait(const platform::WaitCondition& ready, uint32_t ms) {
  if (ready()) return true;
  Ticks deadline = ms == 0xFFFFFFFF ? kNever : now_.load() + ms;
  if (ThisThread() != driver_) return helperWait(ready, deadline);
  InClock in(driverInClock_);
  return driverWait(ready, deadline);
}

bool FuzzClock::driverWait(const platform::WaitCondition& ready, Ticks deadline) {
  for (;;) {
    // Every look at the condition that finds it holding ends the wait: a look may act (take a
    // lock), and must not act twice.
    if (ready()) return true;
    if (pumpOnce()) continue;
    bool held = false;
    bool moved = settleHelpers(&ready, &held);
    if (held) return true;
    if (moved) continue;
    if (ready()) return true;
    if (now_.load() >= deadline) return false;
    Ticks next = std::min(deadline, nextHelperDeadline());
    if (next == kNever) FuzzFailure("a wait without end that nothing can end");
    advanceTo(next);
  }
}

FuzzClock::Helper& FuzzClock::helperOfThisThread() {
  // Plain pointers, no destructor: a thread-local object with one costs the C library a record
  // of its own for every thread, which a leak check that comes while a thread ends reports as
  // lost. The clock forgets a helper once its thread is gone (settleHelpers).
  static thread_local FuzzClock* t_clock = nullptr;
  static thread_local Helper* t_helper = nullptr;
  if (t_clock != this || !t_helper) {
    std::lock_guard guard(lock_);
    auto& helper = helpers_[ThisThread()];
    helper = std::make_unique<Helper>(ThisThread());
    t_clock = this;
    t_helper = helper.get();
    ++joined_;
    settled_.notify_all();
  }
  return *t_helper;
}

bool FuzzClock::helperWait(const platform::WaitCondition& ready, Ticks deadline) {
  Helper& helper = helperOfThisThread();
  // Counted in before it may block on lock_: a helper on its way through the clock is running,
  // whatever its scheduler state says.
  InClock in(helper.inClock);
  std::unique_lock guard(lock_);
  for (;;) {
    guard.unlock();
    bool pumped = pumpOnce();
    guard.lock();
    // Looked at under lock_, so that what the driver changes before its next generation is
    // either seen here or woken for.
    bool held = ready();
    if (held || pumped || now_.load() >= deadline) {
      // Whatever this helper does next may be what another thread waits for.
      ++progress_;
      ++generation_;
      changed_.notify_all();
      settled_.notify_all();
      if (held || now_.load() >= deadline) return held;
      continue;
    }
    helper.parked = true;
    helper.seen = generation_;
    helper.deadline = deadline;
    settled_.notify_all();
    // Parked until the driver moves (a new generation). Meanwhile the helper looks now and
    // then whether the driver is blocked outside the clock, for a lock this helper holds or
    // for the helper itself: the earliest waiting helper then has its time pass, as it would
    // while the driver waited.
    auto look = kFirstParkedLook;
    while (helper.seen == generation_) {
      changed_.wait_for(guard, outside_ > 0 ? kOutsideLook : look);
      look = std::min<std::chrono::microseconds>(look * 2, kLongestParkedLook);
      if (helper.seen != generation_ || deadline == kNever) continue;
      guard.unlock();
      bool blocked = driverBlockedOutside();
      guard.lock();
      if (!blocked || helper.seen != generation_ || deadline <= now_) continue;
      Ticks earliest = kNever;
      for (const auto& [tid, other] : helpers_) {
        if (other->parked) earliest = std::min(earliest, other->deadline);
      }
      if (earliest != deadline) continue;
      now_ = deadline;
      ++generation_;
      changed_.notify_all();
    }
    helper.parked = false;
  }
}

bool FuzzClock::pumpOnce() {
  if (!pump_ || t_inPump) return false;
  std::unique_lock pumping(pumpLock_, std::try_to_lock);
  if (!pumping.owns_lock()) return false;
  t_inPump = true;
  bool did = pump_();
  t_inPump = false;
  return did;
}

bool FuzzClock::settleHelpers(const platform::WaitCondition* ready, bool* held) {
  std::unique_lock guard(lock_);
  uint64_t before = progress_;
  ++generation_;
  changed_.notify_all();
  auto look = kFirstRunningLook;
  for (;;) {
    bool settled = true;
    for (auto it = helpers_.begin(); it != helpers_.end();) {
      Helper& helper = *it->second;
      char state = helper.parked ? 'S' : ThreadState(helper.stat);
      // A thread that has ended is forgotten; one whose scheduler file never opened is kept.
      if (state == 0 && helper.stat >= 0 && helper.inClock.load() == 0) {
        it = helpers_.erase(it);
        continue;
      }
      bool going = helper.parked ? helper.seen != generation_
                                 : helper.inClock.load() > 0 || Busy(state);
      if (going) settled = false;
      ++it;
    }
    if (settled) break;
    if (ready) {
      guard.unlock();
      *held = (*ready)();
      guard.lock();
      if (*held) break;
    }
    settled_.wait_for(guard, look);
    look = std::min<std::chrono::microseconds>(look * 2, kLongestRunningLook);
  }
  return progress_ != before;
}

bool FuzzClock::driverBlockedOutside() {
  return driverInClock_.load() == 0 && ThreadState(driverStat_) == 'S' &&
         driverInClock_.load() == 0;
}

FuzzClock::Ticks FuzzClock::nextHelperDeadline() {
  std::lock_guard guard(lock_);
  Ticks next = kNever;
  for (const auto& [tid, helper] : helpers_) {
    if (helper->parked) next = std::min(next, helper->deadline);
  }
  return next;
}

void FuzzClock::advanceTo(Ticks when) {
  std::lock_guard guard(lock_);
  if (when <= now_.load()) return;
  now_ = when;
  ++generation_;
  changed_.notify_all();
}

uint64_t FuzzClock::joined() {
  std::lock_guard guard(lock_);
  return joined_;
}

void FuzzClock::awaitJoined(uint64_t count) {
  std::unique_lock guard(lock_);
  FuzzCheck(settled_.wait_for(guard, std::chrono::seconds(10), [&] { return joined_ > count; }),
            "a new thread never waited in the clock");
}

void FuzzClock::settle() {
  InClock in(driverInClock_);
  while (pumpOnce() || settleHelpers(nullptr, nullptr)) {
  }
}

FuzzClock::Outside::Outside(FuzzClock& clock) : clock_(clock) {
  InClock in(clock_.driverInClock_);
  std::lock_guard guard(clock_.lock_);
  ++clock_.outside_;
  clock_.changed_.notify_all();
}

FuzzClock::Outside::~Outside() {
  InClock in(clock_.driverInClock_);
  std::lock_guard guard(clock_.lock_);
  --clock_.outside_;
}
