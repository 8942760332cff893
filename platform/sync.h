// Named events and mutexes shared between processes, with the semantics the kit's protocols
// were designed around: manual- and auto-reset events, recursive mutexes that pass to the next
// waiter when their owner dies.
#pragma once

#include <cstdint>

#include "platform/named_object.h"

namespace platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

struct Event : NamedObject {};
struct Mutex : NamedObject {};

// Creates the event or opens the live one of that name; the reset mode and initial state
// apply only when it is created. Null on failure.
Event* CreateNamedEvent(const char* name, bool manualReset, bool initiallySet, bool* pExisted);
Event* OpenNamedEvent(const char* name);
void CloseNamedEvent(Event* event);
// Open anew, in place, an object that another process damaged or removed (RenewNamedObject);
// a new event gets the reset mode and state given.
bool RenewNamedEvent(Event* event, Disposition disposition, bool manualReset, bool initiallySet,
                     bool* pExisted);
bool RenewNamedMutex(Mutex* mutex, Disposition disposition, bool* pExisted);

void SetEvent(Event* event);
void ResetEvent(Event* event);
bool IsEventSet(const Event* event);
// Waits until the event is set, at most `ms` milliseconds; an auto-reset event is cleared by
// the waiter that sees it set.
bool WaitForEvent(Event* event, uint32_t ms);
// Waits until the event is clear, at most `ms` milliseconds.
bool WaitForEventClear(Event* event, uint32_t ms);

// An event of one process, without a name: set, reset by its owner, and waited for as a named
// event is.
class LocalEvent {
 public:
  void set();
  void reset();
  bool isSet() const;
  // Waits until the event is set, at most `ms` milliseconds.
  bool wait(uint32_t ms);

 private:
  uint32_t state_ = 0;
};

Mutex* CreateNamedMutex(const char* name, bool* pExisted);
Mutex* OpenNamedMutex(const char* name);
void CloseNamedMutex(Mutex* mutex);

// Acquires the mutex within `ms` milliseconds (recursively for its owner thread). A mutex
// whose owner died is acquired as well.
bool LockMutex(Mutex* mutex, uint32_t ms);
void UnlockMutex(Mutex* mutex);

}  // namespace platform
