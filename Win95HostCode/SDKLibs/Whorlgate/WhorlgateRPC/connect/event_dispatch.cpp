#include "connect/event_dispatch.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>

#include "connect/api_exchange.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "shared/trace.h"

namespace {

constexpr uint32_t kIdleSleepMs = 200;
constexpr uint32_t kEventPollMs = 50;
constexpr uint32_t kStopWaitMs = 2000;

// The state below is constant-initialised and has no destructor. The loader runs the library's
// load constructor and this file's initialisers in an order that the build decides (with
// link-time optimisation the constructor comes first), and at exit a library loaded with
// dlopen has its destructors run before its unload; neither order may touch the thread.
struct Registration {
  std::mutex lock;
  WGTransactionCallback callback = nullptr;
  uint32_t userValue = 0;
  bool active = false;
  uint32_t counter = 0;
};
constinit Registration g_Registration;
static_assert(std::is_trivially_destructible_v<Registration>);

// The running thread and how it is told to stop. Made when the thread starts and freed by the
// unload once the thread has ended, or by the thread itself when the unload gave up on it.
struct EventThread {
  std::thread thread;
  std::mutex lock;
  bool ended = false;
  bool abandoned = false;
  // Both waited for as every wait of the kit is made, so that a timekeeper in place keeps them.
  platform::LocalEvent stopping;  // set when the thread is told to stop
  platform::LocalEvent stopped;   // set when it ends
};
constinit EventThread* g_pEventThread = nullptr;

void Info(const char* text) { TraceMsg(TRACE_WHERE_RPC_DLL, TRACE_TYPE_INFO, text, nullptr); }

void Deliver(WGTransactionCallback callback, uint32_t userValue, WGEventMessage* message) {
  if (callback) {
    callback(userValue, message);
  } else {
    WGReleaseMessage(message);
  }
}

// Takes the next event of a transaction in callback mode. The check and the read are one step
// under the registration lock: an End or Abort clears the registration before it sends its
// request, so its reply can never be read here and dropped as an unexpected message.
WGEventMessage* TakeCallbackEvent(bool* pbCallbackMode) {
  std::lock_guard<std::mutex> guard(g_Registration.lock);
  *pbCallbackMode = g_Registration.active && g_Registration.callback != nullptr;
  return *pbCallbackMode ? WGRpcUtilGetEventMsg() : nullptr;
}

bool KeepRunning(EventThread* self) { return !self->stopping.isSet(); }

// A pause that a stop request ends at once.
void Pause(EventThread* self, uint32_t ms) { self->stopping.wait(ms); }

void EventThreadMain(EventThread* self) {
  while (KeepRunning(self)) {
    bool bCallbackMode = false;
    WGEventMessage* event = TakeCallbackEvent(&bCallbackMode);
    if (!bCallbackMode) {
      Pause(self, kIdleSleepMs);
      continue;
    }
    WGTransactionCallback callback = nullptr;
    uint32_t userValue = 0;
    if (event) {
      Info("WGRPC: Event thread got message, invoking user callback.");
      GetEventRegistration(&callback, &userValue);
      // The server has given up: the transaction is over before the application hears of it.
      if (event->uiMessageType == WG_MSG_TIMEOUT) ClearEventRegistration();
      Deliver(callback, userValue, event);
      continue;
    }
    // The pause between polls ends as soon as something arrives, so an event reaches the
    // callback without waiting out the period; only a quiet period gives an idle message.
    if (WGRpcUtilAwaitClientPipe(kEventPollMs)) continue;
    GetEventRegistration(&callback, &userValue);
    if (!callback) continue;
    auto* idle = static_cast<WGEventMessage*>(calloc(1, sizeof(WGEventMessage)));
    if (!idle) continue;
    idle->uiMessageType = WG_MSG_IDLE;
    callback(userValue, idle);
  }
  bool abandoned;
  {
    std::lock_guard<std::mutex> guard(self->lock);
    self->ended = true;
    abandoned = self->abandoned;
    self->stopped.set();
  }
  if (abandoned) delete self;
}

}  // namespace

uint32_t SetEventRegistration(WGTransactionCallback pCallback, uint32_t uiUserValue, bool bActive,
                              bool bNewTransaction) {
  std::lock_guard<std::mutex> guard(g_Registration.lock);
  g_Registration.callback = pCallback;
  g_Registration.userValue = uiUserValue;
  g_Registration.active = bActive;
  if (bNewTransaction) ++g_Registration.counter;
  return g_Registration.counter;
}

void GetEventRegistration(WGTransactionCallback* ppCallback, uint32_t* puiUserValue) {
  std::lock_guard<std::mutex> guard(g_Registration.lock);
  *ppCallback = g_Registration.callback;
  *puiUserValue = g_Registration.userValue;
}

void ClearEventRegistration() { SetEventRegistration(nullptr, 0, false, false); }

uint32_t CurrentTransactionId() {
  std::lock_guard<std::mutex> guard(g_Registration.lock);
  return g_Registration.active ? g_Registration.counter : 0;
}

bool IsTransactionActive() {
  std::lock_guard<std::mutex> guard(g_Registration.lock);
  return g_Registration.active;
}

bool IsCallbackMode() {
  std::lock_guard<std::mutex> guard(g_Registration.lock);
  return g_Registration.active && g_Registration.callback != nullptr;
}

void StartEventThread() {
  if (g_pEventThread) return;
  Info("WGRPC: Starting event dispatch thread.");
  auto* self = new EventThread;
  self->thread = std::thread(EventThreadMain, self);
  platform::NameThread(self->thread, kEventThreadName);
  g_pEventThread = self;
}

bool StopEventThread() {
  EventThread* self = g_pEventThread;
  if (!self) return true;
  Info("WGRPC: Terminating event dispatch thread.");
  g_pEventThread = nullptr;
  self->stopping.set();
  self->stopped.wait(kStopWaitMs);
  bool ended;
  {
    std::lock_guard<std::mutex> guard(self->lock);
    ended = self->ended;
    if (!ended) {
      // A callback that does not return keeps the thread; the unload goes on without it, and
      // the thread frees its state when it ends.
      self->abandoned = true;
      self->thread.detach();
    }
  }
  if (!ended) {
    Info("WGRPC: The Event Thread Could Not Be Shut Down.");
    return false;
  }
  self->thread.join();
  delete self;
  return true;
}
