#include "platform/sync.h"

#include <errno.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/time.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

struct EventParameters {
  bool manualReset;
  bool initiallySet;
};

void InitialiseEvent(ObjectHeader* header, const void* context) {
  auto* params = static_cast<const EventParameters*>(context);
  header->eventManualReset = params->manualReset ? 1 : 0;
  header->eventState = params->initiallySet ? 1 : 0;
}

void InitialiseMutex(ObjectHeader* header, const void*) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&header->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The state word is shared by processes that map the same file, so the futex calls must not
// be the process-private kind.
void FutexWakeAll(uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while *word == expected, until `deadlineNs` (monotonic). False once the deadline passed.
bool FutexWaitUntil(uint32_t* word, uint32_t expected, int64_t deadlineNs) {
  int64_t left = deadlineNs - MonotonicNs();
  if (left <= 0) return false;
  timespec rel{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
  syscall(SYS_futex, word, FUTEX_WAIT, expected, &rel, nullptr, 0);
  return true;
}

// A process on the other core usually answers within microseconds, sooner than a futex sleep
// and wake-up across cores take on a virtual machine; so a wait first watches the word for a
// short moment and only then sleeps. The watcher yields between looks: a thread it has just
// woken is often placed on its own core and would otherwise wait out the whole watch. True
// when the word changed meanwhile.
constexpr int64_t kSpinNs = 50000;

// With one processor the other side cannot run while this one watches: sleep at once.
bool WorthSpinning() {
  static const bool several = sysconf(_SC_NPROCESSORS_ONLN) > 1;
  return several;
}

bool SpinWhileUnchanged(const uint32_t* word, uint32_t state, int64_t deadlineNs) {
  if (!WorthSpinning()) return false;
  int64_t until = std::min(MonotonicNs() + kSpinNs, deadlineNs);
  do {
    for (int i = 0; i < 64; ++i) {
      if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != state) return true;
      CpuRelax();
    }
    sched_yield();
  } while (MonotonicNs() < until);
  return false;
}

// The same for a lock: its holders keep it for microseconds, so it is tried for a moment before
// the caller sleeps on it. EBUSY when it stayed taken.
int SpinTryLock(pthread_mutex_t* m) {
  int64_t until = WorthSpinning() ? MonotonicNs() + kSpinNs : 0;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      int rc = pthread_mutex_trylock(m);
      if (rc != EBUSY) return rc;
      CpuRelax();
    }
    if (MonotonicNs() >= until) return EBUSY;
    sched_yield();
  }
}

int64_t DeadlineAfter(uint32_t ms) {
  return ms == kWaitForever ? INT64_MAX : MonotonicNs() + static_cast<int64_t>(ms) * 1000000LL;
}

// True when the state word is `wanted`, which `consume` clears (atomically, so that one waiter
// of an auto-reset event takes the signal).
bool ReachState(uint32_t* word, uint32_t wanted, bool consume) {
  uint32_t state = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (state != wanted) return false;
  if (!consume) return true;
  if (!__atomic_compare_exchange_n(word, &state, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return false;
  }
  FutexWakeAll(word);
  return true;
}

// Waits until an event's state word is `wanted`; `consume` clears a set state atomically (the
// waiter of an auto-reset event takes the signal).
bool WaitForState(uint32_t* word, uint32_t wanted, bool consume, uint32_t ms) {
  if (Timekeeper* keeper = CurrentTimekeeper()) {
    auto reached = [&] { return ReachState(word, wanted, consume); };
    return keeper->wait(WaitCondition(reached), ms);
  }
  int64_t deadline = DeadlineAfter(ms);
  bool spun = false;
  for (;;) {
    if (ReachState(word, wanted, consume)) return true;
    uint32_t state = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    // Another waiter took the signal first, or it came meanwhile: look again.
    if (state == wanted) continue;
    if (!spun) {
      spun = true;
      if (SpinWhileUnchanged(word, state, deadline)) continue;
    }
    if (!FutexWaitUntil(word, state, deadline)) return false;
  }
}

// ThreadSanitizer does not see pthread_mutex_clocklock, so a timed lock is announced to it;
// otherwise the unlock that follows looks like the unlock of a mutex nobody holds.
#if defined(__SANITIZE_THREAD__)
void BeforeTimedLock(pthread_mutex_t* m) { __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock); }
void AfterTimedLock(pthread_mutex_t* m, bool taken) {
  __tsan_mutex_post_lock(m, __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed),
                         0);
}
#else
void BeforeTimedLock(pthread_mutex_t*) {}
void AfterTimedLock(pthread_mutex_t*, bool) {}
#endif

int TimedLock(pthread_mutex_t* m, uint32_t ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  BeforeTimedLock(m);
  int rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
  AfterTimedLock(m, rc == 0 || rc == EOWNERDEAD);
  return rc;
}

}  // namespace

Event* CreateNamedEvent(const char* name, bool manualReset, bool initiallySet, bool* pExisted) {
  auto* event = new Event;
  EventParameters params{manualReset, initiallySet};
  if (!AcquireNamedObject(name, ObjectKind::kEvent, Disposition::kCreateOrOpen, 0,
                          InitialiseEvent, &params, event, pExisted)) {
    delete event;
    return nullptr;
  }
  return event;
}

Event* OpenNamedEvent(const char* name) {
  auto* event = new Event;
  if (!AcquireNamedObject(name, ObjectKind::kEvent, Disposition::kOpenExisting, 0, nullptr,
                          nullptr, event, nullptr)) {
    delete event;
    return nullptr;
  }
  return event;
}

void CloseNamedEvent(Event* event) {
  if (!event) return;
  ReleaseNamedObject(event);
  delete event;
}

bool RenewNamedEvent(Event* event, Disposition disposition, bool manualReset, bool initiallySet,
                     bool* pExisted) {
  EventParameters params{manualReset, initiallySet};
  return RenewNamedObject(event, disposition, 0, InitialiseEvent, &params, pExisted);
}

bool RenewNamedMutex(Mutex* mutex, Disposition disposition, bool* pExisted) {
  return RenewNamedObject(mutex, disposition, 0, InitialiseMutex, nullptr, pExisted);
}

void SetEvent(Event* event) {
  uint32_t* word = &event->header()->eventState;
  if (__atomic_exchange_n(word, 1, __ATOMIC_ACQ_REL) == 0) FutexWakeAll(word);
}

void ResetEvent(Event* event) {
  uint32_t* word = &event->header()->eventState;
  if (__atomic_exchange_n(word, 0, __ATOMIC_ACQ_REL) != 0) FutexWakeAll(word);
}

bool IsEventSet(const Event* event) {
  return __atomic_load_n(&event->header()->eventState, __ATOMIC_ACQUIRE) != 0;
}

bool WaitForEvent(Event* event, uint32_t ms) {
  bool autoReset = __atomic_load_n(&event->header()->eventManualReset, __ATOMIC_RELAXED) == 0;
  return WaitForState(&event->header()->eventState, 1, autoReset, ms);
}

bool WaitForEventClear(Event* event, uint32_t ms) {
  return WaitForState(&event->header()->eventState, 0, false, ms);
}

void LocalEvent::set() {
  if (__atomic_exchange_n(&state_, 1, __ATOMIC_ACQ_REL) == 0) FutexWakeAll(&state_);
}

void LocalEvent::reset() { __atomic_store_n(&state_, 0, __ATOMIC_RELEASE); }

bool LocalEvent::isSet() const { return __atomic_load_n(&state_, __ATOMIC_ACQUIRE) != 0; }

bool LocalEvent::wait(uint32_t ms) { return WaitForState(&state_, 1, false, ms); }

Mutex* CreateNamedMutex(const char* name, bool* pExisted) {
  auto* mutex = new Mutex;
  if (!AcquireNamedObject(name, ObjectKind::kMutex, Disposition::kCreateOrOpen, 0,
                          InitialiseMutex, nullptr, mutex, pExisted)) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

Mutex* OpenNamedMutex(const char* name) {
  auto* mutex = new Mutex;
  if (!AcquireNamedObject(name, ObjectKind::kMutex, Disposition::kOpenExisting, 0, nullptr,
                          nullptr, mutex, nullptr)) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

void CloseNamedMutex(Mutex* mutex) {
  if (!mutex) return;
  ReleaseNamedObject(mutex);
  delete mutex;
}

bool LockMutex(Mutex* mutex, uint32_t ms) {
  pthread_mutex_t* m = &mutex->header()->mutex;
  int rc = EBUSY;
  if (Timekeeper* keeper = CurrentTimekeeper()) {
    // The timekeeper decides when the lock is tried, so that it can let the holder go on first.
    auto taken = [&] { return (rc = pthread_mutex_trylock(m)) != EBUSY; };
    keeper->wait(WaitCondition(taken), ms);
  } else {
    rc = SpinTryLock(m);
    if (rc == EBUSY) rc = ms == kWaitForever ? pthread_mutex_lock(m) : TimedLock(m, ms);
  }
  if (rc == EOWNERDEAD) {
    // The owner died holding it: the next waiter takes it over, as with an abandoned mutex.
    pthread_mutex_consistent(m);
    return true;
  }
  return rc == 0;
}

void UnlockMutex(Mutex* mutex) { pthread_mutex_unlock(&mutex->header()->mutex); }

}  // namespace platform
