#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "connect/api_exchange.h"
#include "connect/api_messages.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "tests/rpc/rpc_fixture.h"
#include "tests/support/peer_process.h"
#include "whorlgate/wg_results.h"

namespace {

// What a callback saw, in order.
struct Seen {
  uint16_t type;
  int16_t subCode;
  std::string data;
};
std::mutex g_seenLock;
std::vector<Seen> g_seen;

void Record(uint32_t userValue, WGEventMessage* message) {
  EXPECT_EQ(userValue, 0xC0FFEEu);
  {
    std::lock_guard<std::mutex> guard(g_seenLock);
    g_seen.push_back({message->uiMessageType, message->iSubCode,
                      message->pData ? static_cast<const char*>(message->pData) : ""});
  }
  WGReleaseMessage(message);
}

std::vector<Seen> SeenSoFar() {
  std::lock_guard<std::mutex> guard(g_seenLock);
  return g_seen;
}

// A callback that stays until the test lets it go.
std::atomic<bool> g_held{false};
std::atomic<bool> g_letGo{false};
void Stay(uint32_t, WGEventMessage* message) {
  g_held = true;
  while (!g_letGo) platform::SleepMs(5);
  WGReleaseMessage(message);
  g_held = false;
}

class EventDispatchTest : public RpcTest {
 protected:
  // Each test sees only its own callbacks, also when the tests share a process.
  EventDispatchTest() {
    std::lock_guard<std::mutex> guard(g_seenLock);
    g_seen.clear();
  }
  // Registers `callback`, one that stays until it is let go, and waits until an idle message
  // holds it.
  void holdCallback(WGTransactionCallback callback) {
    g_letGo = false;
    startAndAttach();
    ASSERT_TRUE(InitPipeCommunications());
    SetEventRegistration(callback, 0, true, true);
    StartEventThread();
    const uint32_t start = platform::GetTickCount();
    while (!g_held && !platform::TickBudgetSpent(start, 5000)) platform::SleepMs(5);
    ASSERT_TRUE(g_held) << "an idle message holds the callback";
  }
  // Makes the server push its scripted events: they follow the reply to a request of type 37.
  void trigger() {
    uint8_t request[12] = {};
    WGRpcUtilFillHeader(request, sizeof request, WG_API_BEGIN_ENROLL);
    ASSERT_TRUE(WGRpcUtilSendAPIMsg(request, sizeof request, "WGBeginEnroll", false));
    uint8_t* reply = WGRpcUtilWaitAPIMsg(WG_API_BEGIN_ENROLL, 10000, "WGBeginEnroll", 10);
    ASSERT_NE(reply, nullptr);
    free(reply);
  }
  static int count(const std::vector<Seen>& seen, uint16_t type) {
    int n = 0;
    for (const auto& s : seen) n += s.type == type;
    return n;
  }
};

TEST_F(EventDispatchTest, RegistrationCountsTransactions) {
  EXPECT_EQ(CurrentTransactionId(), 0u);
  SetEventRegistration(nullptr, 0, true, true);
  EXPECT_EQ(CurrentTransactionId(), 1u);
  EXPECT_TRUE(IsTransactionActive());
  EXPECT_FALSE(IsCallbackMode());
  ClearEventRegistration();
  EXPECT_EQ(CurrentTransactionId(), 0u);
  SetEventRegistration(Record, 7, true, true);
  EXPECT_EQ(CurrentTransactionId(), 2u) << "an ended transaction's id is never used again";
  EXPECT_TRUE(IsCallbackMode());
  WGTransactionCallback callback;
  uint32_t value;
  GetEventRegistration(&callback, &value);
  EXPECT_EQ(callback, &Record);
  EXPECT_EQ(value, 7u);
  ClearEventRegistration();
}

TEST_F(EventDispatchTest, CallbackGetsEventsThenTheTimeoutOnceThenNothing) {
  startAndAttach({"--reply", "37:37:0:0000", "--event-after", "37:5:3:300", "--event-after",
                  "37:4:0:500:" + std::string("6265657000"),  // "beep"
                  "--event-after", "37:13:0:700"});
  trigger();
  SetEventRegistration(Record, 0xC0FFEE, true, true);
  uint32_t start = platform::GetTickCount();
  while (IsTransactionActive() && !platform::TickBudgetSpent(start, 10000)) platform::SleepMs(20);
  EXPECT_EQ(CurrentTransactionId(), 0u) << "the timeout event ended the transaction";
  platform::SleepMs(300);
  auto seen = SeenSoFar();
  std::vector<Seen> events;
  for (const auto& s : seen) {
    if (s.type != WG_MSG_IDLE) events.push_back(s);
  }
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, WG_MSG_PROMPT);
  EXPECT_EQ(events[0].subCode, 3);
  EXPECT_EQ(events[1].type, WG_MSG_PLAY_SOUND);
  EXPECT_EQ(events[1].data, "beep");
  EXPECT_EQ(events[2].type, WG_MSG_TIMEOUT);
  EXPECT_EQ(seen.back().type, WG_MSG_TIMEOUT) << "nothing reaches the callback after the timeout";
  EXPECT_GT(count(seen, WG_MSG_IDLE), 3) << "idle messages while waiting for events";
}

TEST_F(EventDispatchTest, IdleMessagesComeAboutEvery50Ms) {
  startAndAttach();
  ASSERT_TRUE(InitPipeCommunications());
  SetEventRegistration(Record, 0xC0FFEE, true, true);
  platform::SleepMs(1000);
  ClearEventRegistration();
  int idle = count(SeenSoFar(), WG_MSG_IDLE);
  EXPECT_GE(idle, 8);
  EXPECT_LE(idle, 25);
}

TEST_F(EventDispatchTest, ARecordThatIsNoMessageIsDroppedAndTheIdleRhythmGoesOn) {
  startAndAttach({"--reply", "37:37:0:0000", "--event-after", "37:5:3:100"});
  ASSERT_TRUE(InitPipeCommunications());
  SetEventRegistration(Record, 0xC0FFEE, true, true);
  // Another account writes into this client's pipe records that carry no message: header
  // fields as listed (size, type, bytes to follow, chunk length).
  struct Case {
    const char* what;
    std::vector<std::string> record;
  } cases[] = {
      {"record of size 0", {"0", "25", "0", "0"}},
      {"foreign record type", {"118", "24", "0", "100"}},
      {"chunk longer than its record", {"118", "25", "0", "60000"}},
  };
  const std::string pipe = std::to_string(platform::CurrentProcessId());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerProcess vandal;
    std::vector<std::string> args = {"record", pipe};
    args.insert(args.end(), c.record.begin(), c.record.end());
    ASSERT_TRUE(vandal.start(args));
    ASSERT_TRUE(vandal.expectLine("wrote 0"));
    int before = count(SeenSoFar(), WG_MSG_IDLE);
    platform::SleepMs(1000);
    EXPECT_GE(count(SeenSoFar(), WG_MSG_IDLE) - before, 8)
        << "the dispatch thread sleeps between polls";
    EXPECT_FALSE(platform::IsEventSet(m_pInputPipeCntl->hMsgRdy)) << "the record was dropped";
  }
  // The pipe still carries the transaction's events. The request goes out, as the library's
  // calls send theirs, while no registration lets the dispatch thread take its reply.
  ClearEventRegistration();
  trigger();
  SetEventRegistration(Record, 0xC0FFEE, true, false);
  uint32_t start = platform::GetTickCount();
  while (count(SeenSoFar(), WG_MSG_PROMPT) == 0 && !platform::TickBudgetSpent(start, 5000)) {
    platform::SleepMs(20);
  }
  EXPECT_EQ(count(SeenSoFar(), WG_MSG_PROMPT), 1);
  ClearEventRegistration();
}

TEST_F(EventDispatchTest, PolledEventsCarryTheirData) {
  startAndAttach({"--reply", "37:37:0:0000", "--event-after", "37:2:-5:300:414243"});
  trigger();
  EXPECT_EQ(WGRpcUtilGetEventMsg(), nullptr) << "returns at once when nothing waits";
  WGEventMessage* event = nullptr;
  uint32_t start = platform::GetTickCount();
  while (!event && !platform::TickBudgetSpent(start, 5000)) {
    event = WGRpcUtilGetEventMsg();
    if (!event) platform::SleepMs(10);
  }
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->uiMessageType, WG_MSG_STATUS);
  EXPECT_EQ(event->iSubCode, -5);
  ASSERT_NE(event->pData, nullptr);
  EXPECT_EQ(memcmp(event->pData, "ABC", 3), 0);
  WGReleaseMessage(event);
  WGReleaseMessage(nullptr);
  EXPECT_TRUE(contains(traceTexts(), "ERROR WGReleaseMessage: Bad parameter (NULL)."));
}

TEST_F(EventDispatchTest, StoppingTheIdleThreadIsQuick) {
  StartEventThread();
  platform::SleepMs(50);
  uint32_t start = platform::GetTickCount();
  StopEventThread();
  EXPECT_LT(platform::GetTickCount() - start, 1000u) << "about 200 ms";
}

TEST_F(EventDispatchTest, AnUnloadThatCannotStopTheThreadLeavesItsPipesAndTracingOpen) {
  ASSERT_NO_FATAL_FAILURE(holdCallback(Stay));
  const uint32_t start = platform::GetTickCount();
  WGRpcProcessDetach();
  attached_ = false;
  EXPECT_GE(platform::GetTickCount() - start, 2000u);
  // The thread may still read the client pipe and trace once the callback returns.
  EXPECT_NE(m_pInputPipeCntl, nullptr);
  EXPECT_NE(g_pTraceControl.load(), nullptr);
  EXPECT_TRUE(contains(traceTexts(), "The Event Thread Could Not Be Shut Down."));
  g_letGo = true;
  while (g_held) platform::SleepMs(5);
  // It ends at its next look at the stop request.
  platform::SleepMs(100);
  ClearEventRegistration();
  DisconnectFromServer();
}

// The same, counting its calls.
std::atomic<int> g_calls{0};
void CountAndStay(uint32_t userValue, WGEventMessage* message) {
  ++g_calls;
  Stay(userValue, message);
}

// Ends the transaction on a thread of its own, as the application's window thread would while
// the event thread is inside the callback: whether the callback was still inside at the return.
struct Ending {
  std::atomic<bool> returned{false}, heldAtReturn{false};
  std::thread thread{[this] {
    ClearEventRegistration();
    heldAtReturn = g_held.load();
    returned = true;
  }};
};

TEST_F(EventDispatchTest, AnEndWaitsForTheCallbackUnderWayAndNoCallbackComesAfterIt) {
  g_calls = 0;
  ASSERT_NO_FATAL_FAILURE(holdCallback(CountAndStay));
  Ending ending;
  platform::SleepMs(300);
  EXPECT_FALSE(ending.returned) << "the end returned while the callback was still running";
  g_letGo = true;
  ending.thread.join();
  EXPECT_FALSE(ending.heldAtReturn);
  const int calls = g_calls;
  platform::SleepMs(300);
  EXPECT_EQ(g_calls, calls) << "a callback after the transaction ended";
  DisconnectFromServer();
}

TEST_F(EventDispatchTest, AnEndGivesUpOnACallbackThatDoesNotReturnWithinTwoSeconds) {
  ASSERT_NO_FATAL_FAILURE(holdCallback(Stay));
  const uint32_t start = platform::GetTickCount();
  ClearEventRegistration();
  EXPECT_GE(platform::GetTickCount() - start, 2000u);
  EXPECT_TRUE(
      contains(traceTexts(), "The callback did not return; the transaction ends without it."));
  g_letGo = true;
  while (g_held) platform::SleepMs(5);
  DisconnectFromServer();
}

// Keeps time for a stop that cannot end: a wait looks once, then its whole time passes.
class Hurried final : public platform::Timekeeper {
 public:
  uint32_t tickCount() override { return ticks_; }
  bool wait(const platform::WaitCondition& ready, uint32_t ms) override {
    if (ready()) return true;
    ticks_ += ms;
    waited_ = ms;
    return ready();
  }
  uint32_t waited() const { return waited_; }

 private:
  std::atomic<uint32_t> ticks_{0};
  std::atomic<uint32_t> waited_{0};
};

TEST_F(EventDispatchTest, TheStopWaitsForTheThreadInTheTimekeeperInPlace) {
  ASSERT_NO_FATAL_FAILURE(holdCallback(Stay));
  Hurried keeper;
  platform::UseTimekeeper(&keeper);
  bool stopped = StopEventThread();
  platform::UseTimekeeper(nullptr);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(keeper.waited(), 2000u) << "the library's 2 s, of the timekeeper's time";
  EXPECT_TRUE(contains(traceTexts(), "The Event Thread Could Not Be Shut Down."));
  g_letGo = true;
  while (g_held) platform::SleepMs(5);
  ClearEventRegistration();
  DisconnectFromServer();
}

}  // namespace
