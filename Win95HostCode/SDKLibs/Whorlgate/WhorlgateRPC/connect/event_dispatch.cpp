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
// How long an End or Abort waits for a callback under way to return. A callback that waits for
// the very thread that ends its transaction (a lock the application holds around the End) is
// given up on rather than left to hang both.
constexpr uint32_t kCallbackWaitMs = 2000;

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
  // The event thread is inside the callback; `returned` is set when it leaves. The callback is
  // read and the flag raised in one step under the lock, so a transaction ended on another
  // thread either stops the call before it starts or waits for it to return: once End or Abort
  // has returned, the callback is not running and will not be called, and the application may
  // free what it uses.
  bool delivering = false;
  platform::LocalEvent returned;
};
constinit Registration g_Registration;
static_assert(std::is_trivially_destructible_v<Registration>);
// True on the event thread: a callback that ends its own transaction has nothing to wait for.
constinit thread_local bool t_bEventThread = false;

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

// The callback to call now, with its user value; none when no callback transaction is
// registered. Each one given is followed by DeliveryOver once the call has returned.
struct Delivery {
  WGTransactionCallback callback = nullptr;
  uint32_t userValue = 0;
};

Delivery DeliveryUnderLock() {
  if (!g_Registration.active || !g_Registration.callback) return {};
  g_Registration.delivering = true;
  g_Registration.returned.reset();
  return {g_Registration.callback, g_Registration.userValue};
}

void DeliveryOver() {
  std::lock_guard<std::mutex> guard(g_Registration.lock);
  g_Registration.delivering = false;
  g_Registration.returned.set();
}

// Takes the next event of a transaction in callback mode, with the callback it goes to. The
// check and the read are one step under the registration lock: an End or Abort clears the
// registration before it sends its request, so its reply can never be read here and dropped as
// an unexpected message.
WGEventMessage* TakeCallbackEvent(bool* pbCallbackMode, Delivery* pDelivery) {
  std::lock_guard<std::mutex> guard(g_Registration.lock);
  *pbCallbackMode = g_Registration.active && g_Registration.callback != nullptr;
  if (!*pbCallbackMode) return nullptr;
  WGEventMessage* event = WGRpcUtilGetEventMsg();
  if (event) *pDelivery = DeliveryUnderLock();
  return event;
}

void DeliverEvent(const Delivery& delivery, WGEventMessage* event) {
  Info("WGRPC: Event thread got message, invoking user callback.");
  // The server has given up: the transaction is over before the application hears of it.
  if (event->uiMessageType == WG_MSG_TIMEOUT) ClearEventRegistration();
  delivery.callback(delivery.userValue, event);
  DeliveryOver();
}

void DeliverIdle() {
  Delivery delivery;
  {
    std::lock_guard<std::mutex> guard(g_Registration.lock);
    delivery = DeliveryUnderLock();
  }
  if (!delivery.callback) return;
  if (auto* idle = static_cast<WGEventMessage*>(calloc(1, sizeof(WGEventMessage)))) {
    idle->uiMessageType = WG_MSG_IDLE;
    delivery.callback(delivery.userValue, idle);
  }
  DeliveryOver();
}

bool KeepRunning(EventThread* self) { return !self->stopping.isSet(); }

// A pause that a stop request ends at once.
void Pause(EventThread* self, uint32_t ms) { self->stopping.wait(ms); }

void EventThreadMain(EventThread* self) {
  t_bEventThread = true;
  while (KeepRunning(self)) {
    bool bCallbackMode = false;
    Delivery delivery;
    WGEventMessage* event = TakeCallbackEvent(&bCallbackMode, &delivery);
    if (!bCallbackMode) {
      Pause(self, kIdleSleepMs);
      continue;
    }
    if (event) {
      DeliverEvent(delivery, event);
      continue;
    }
    // The pause between polls ends as soon as something arrives, so an event reaches the
    // callback without waiting out the period; only a quiet period gives an idle message.
    if (WGRpcUtilAwaitClientPipe(kEventPollMs)) continue;
    DeliverIdle();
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

void ClearEventRegistration() {
  bool bCallbackUnderWay;
  {
    std::lock_guard<std::mutex> guard(g_Registration.lock);
    g_Registration.callback = nullptr;
    g_Registration.userValue = 0;
    g_Registration.active = false;
    bCallbackUnderWay = g_Registration.delivering && !t_bEventThread;
  }
  if (bCallbackUnderWay && !g_Registration.returned.wait(kCallbackWaitMs)) {
    TraceMsg(TRACE_WHERE_RPC_DLL, TRACE_TYPE_WARNING,
             "WGRPC: The callback did not return; the transaction ends without it.", nullptr);
  }
}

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
