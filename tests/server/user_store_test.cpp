// The user store, the settings and the other calls that need no finger, end to end: the real
// WGServer on a real SQLite file, reached through the client library's basic calls from this
// process and from applications linked against libwgrpc.so.
#include <signal.h>
#include <sqlite3.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/basic_messages.h"
#include "connect/client_error.h"
#include "connect/process_attach.h"
#include "connect/service_block.h"
#include "connect/settings_table.h"
#include "whorlgate.h"
#include "local/cipher.h"
#include "platform/time.h"
#include "platform/window_object.h"
#include "server/server_messages.h"
#include "server/user_store.h"
#include "shared/little_endian.h"
#include "shared/trace.h"
#include "tests/server/sealed_record.h"
#include "tests/support/isolation.h"
#include "tests/support/peer_process.h"
#include "whorlgate/wg_basic.h"

namespace {

// Calls condition first, then every 10 ms after that, and returns true as soon as it holds;
// returns false once platform::TickBudgetSpent reports that budgetMs from start is used up. A
// condition that is already true returns at once, with no sleep.
bool WaitUntil(const std::function<bool()>& condition, uint32_t budgetMs) {
  uint32_t start = platform::GetTickCount();
  while (!condition()) {
    if (platform::TickBudgetSpent(start, budgetMs)) return false;
    platform::SleepMs(10);
  }
  return true;
}

// The "" initializers zero both text fields, and strncpy copies at most one byte fewer than each
// field holds, so the last byte stays 0. A text too long for its field is cut short but still
// ends.
WGUserRecord User(const std::string& id, const std::string& name = "") {
  WGUserRecord user = {WG_USER_RECORD_SIZE, "", ""};
  strncpy(user.szUserID, id.c_str(), sizeof user.szUserID - 1);
  strncpy(user.szDisplayName, name.c_str(), sizeof user.szDisplayName - 1);
  return user;
}

// Reads the details text for this process's last result into a zeroed buffer, so an untouched
// buffer comes back as an empty string.
std::string Details() {
  char text[WG_RESULT_DETAILS_TEXT_SIZE] = {};
  WhorlgateGetResultDetails(text, nullptr);
  return text;
}

// The count starts at 0xFFFFFFFF so that a call which never writes it reads as 4294967295 rather
// than as an empty store. A failed call is flagged by the EXPECT, but its value is still returned.
uint32_t NumberOfUsers() {
  uint32_t count = 0xFFFFFFFF;
  EXPECT_EQ(WhorlgateGetNumberUsers(&count), WG_OK);
  return count;
}

// Each test can seed the SQLite store directly, then start the real server and talk to it through
// the library attached in this process. Peers run as separate programs.
class StoreServerTest : public IsolatedTest {
 protected:
  // Teardown runs in this order: detach the library if it was attached, drain any pending client
  // error, shut tracing down, end the server with SIGTERM, and only then run the isolation
  // teardown of the base class.
  void TearDown() override {
    if (attached_) WGRpcProcessDetach();
    TakeClientError(nullptr, nullptr);
    TraceShutdown();
    stopServer(SIGTERM);
    IsolatedTest::TearDown();
  }

  // Writes users into the store as enrollment would, before the server opens it.
  void seed(const std::string& id, const std::string& name, const std::vector<int16_t>& fingers) {
    // The store is opened and written here without a server, and it closes when it leaves scope at
    // the return. Each finger gets its own SealedRecord, and every addFinger must come back kDone
    // or the test stops.
    UserStore store;
    std::string error;
    ASSERT_TRUE(store.open(UserStorePath(), &error)) << error;
    for (int16_t finger : fingers) {
      std::vector<uint8_t> record = SealedRecord(finger);
      ASSERT_EQ(store.addFinger(id, name, finger, record.data(),
                                static_cast<uint16_t>(record.size())),
                StoreOutcome::kDone);
    }
  }

  // Starts WGServer and, the first time, attaches this process's library to it.
  void startServer() {
    // The server counts as ready once its window object exists. startServer gives up after 10000
    // ms of polling.
    server_ = std::make_unique<PeerProcess>();
    ASSERT_TRUE(server_->startProgram(WG_SERVER, {}));
    ASSERT_TRUE(WaitUntil([] { return platform::WindowObjectExists(kServerWindowClass); }, 10000));
    // The library is attached once per test. A restarted server finds the same attachment, because
    // attached_ stays true.
    if (!attached_) {
      const char* cause = nullptr;
      // A static lives for the whole process, so the address passed to the attach stays valid
      // after this function returns.
      static int anchor;
      ASSERT_TRUE(WGRpcProcessAttach(&anchor, &cause)) << cause;
      attached_ = true;
    }
  }
  void stopServer(int signal) {
    // This does nothing when no server runs. It resets server_ after the wait, so the later stop
    // in TearDown is a no-op.
    if (!server_) return;
    server_->kill(signal);
    server_->wait(5000);
    server_.reset();
  }
  // A server killed without warning, and a new one: the library goes on as it was.
  void restartServer() {
    // SIGKILL gives the old server no chance to finish anything. startServer then skips the
    // attach, so the library carries on with its existing attachment.
    stopServer(SIGKILL);
    startServer();
  }

  // Takes every pending trace record. A call whose result is thrown away therefore clears the
  // trace, so that a later call sees only what happened in between.
  std::vector<std::string> traceTexts() {
    std::vector<std::string> texts;
    TraceRecord record;
    while (TraceTakeRecord(&record, sizeof record)) texts.emplace_back(record.szText);
    return texts;
  }

  // The running server. It is null before startServer and after stopServer.
  std::unique_ptr<PeerProcess> server_;
  bool attached_ = false;
};

// The users go in from user199 down to user000, yet the list and the walk must both come back in
// ascending ID order.
TEST_F(StoreServerTest, ALongListComesInPiecesAndTheWalkVisitsEveryUser) {
  const int users = 200;  // 20,008 bytes of list: three pieces
  {
    UserStore store;
    std::string error;
    ASSERT_TRUE(store.open(UserStorePath(), &error)) << error;
    std::vector<uint8_t> record = SealedRecord(1);
    for (int i = users - 1; i >= 0; --i) {
      char id[16];
      snprintf(id, sizeof id, "user%03d", i);
      ASSERT_EQ(store.addFinger(id, std::string("Name ") + id, 1, record.data(),
                                static_cast<uint16_t>(record.size())),
                StoreOutcome::kDone);
    }
  }
  startServer();
  EXPECT_EQ(NumberOfUsers(), static_cast<uint32_t>(users));

  // Drains the trace, so that only the list request's own exchanges are counted below.
  traceTexts();
  WGUserList* list = nullptr;
  ASSERT_EQ(WhorlgateGetListOfAllUsers(&list), WG_OK);
  ASSERT_NE(list, nullptr);
  int exchanges = 0;
  // Each "waiting for response" line is one request and reply. Three of them means the list came
  // over in three pieces.
  for (const std::string& text : traceTexts()) {
    if (text.find("WhorlgateGetListOfAllUsers: waiting for response") != std::string::npos) {
      ++exchanges;
    }
  }
  EXPECT_EQ(exchanges, 3);
  EXPECT_EQ(list->ulServerValue, static_cast<uint32_t>(WG_USER_RECORD_SIZE));
  ASSERT_EQ(list->ulNumberOfUsers, static_cast<uint32_t>(users));
  for (int i = 0; i < users; ++i) {
    char id[16];
    snprintf(id, sizeof id, "user%03d", i);
    EXPECT_EQ(list->users[i].uiRecordSize, WG_USER_RECORD_SIZE);
    EXPECT_STREQ(list->users[i].szUserID, id);
    EXPECT_EQ(std::string(list->users[i].szDisplayName), std::string("Name ") + id);
  }
  WhorlgateDeleteUserList(list);

  WGContextHandle context = WhorlgateInit(nullptr);
  ASSERT_NE(context, 0u);
  WGUserRecord user = User("");
  int walked = 0;
  // The walk starts from an empty ID. Each call returns the user after the one passed in, and the
  // end is a WG_OK with an empty ID. A failing call also ends the loop, and then walked falls
  // short of 200.
  while (WhorlgateGetNextUser(context, &user) == WG_OK && user.szUserID[0]) {
    char id[16];
    snprintf(id, sizeof id, "user%03d", walked++);
    EXPECT_STREQ(user.szUserID, id);
    // A user deleted behind the walk neither stops it nor makes it repeat.
    if (walked == 10) {
      EXPECT_EQ(WhorlgateDeleteUser(&user), WG_OK);
    }
  }
  EXPECT_EQ(walked, users);
  EXPECT_EQ(user.szUserID[0], '\0');
  EXPECT_EQ(WhorlgateClose(context), WG_OK);
  // 200 users minus user009 gives 199.
  EXPECT_EQ(NumberOfUsers(), static_cast<uint32_t>(users - 1));
}

TEST_F(StoreServerTest, AnEmptyStoreListsNoUser) {
  // Starts on an empty store file, with no seed.
  startServer();
  WGUserList* list = nullptr;
  ASSERT_EQ(WhorlgateGetListOfAllUsers(&list), WG_OK);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ulNumberOfUsers, 0u);
  WhorlgateDeleteUserList(list);
  EXPECT_EQ(NumberOfUsers(), 0u);
}

TEST_F(StoreServerTest, AVerificationWithoutRecordsIsRefusedAtOnce) {
  startServer();
  // With zero records, the array only needs one slot to give a valid pointer.
  const uint8_t* none[1] = {nullptr};
  uint32_t start = platform::GetTickCount();
  // A refused transaction gives handle 0, and the details name the reason.
  EXPECT_EQ(WGBeginVerify(nullptr, 0, none, 0, nullptr), 0u);
  EXPECT_EQ(Details(), "There is no record to verify against.");
  // Answered by the server, not given up on after the reply time-out.
  EXPECT_LT(platform::GetTickCount() - start, 5000u);
}

TEST_F(StoreServerTest, UserInfoDeleteFingerAndDeleteAll) {
  // Alice's fingers are seeded as 7 and then 3. The info lists them as 3 then 7, so the listing is
  // sorted by finger number, not by order of enrollment.
  seed("alice", "Alice Arden", {7, 3});
  seed("bob", "Bob Brook", {1});
  // before is taken after seeding, so the creation time must be at most before, and at most 60
  // seconds older than it.
  time_t before = time(nullptr);
  startServer();

  WGUserRecord alice = User("alice");
  WGUserInfo info = {};
  ASSERT_EQ(WhorlgateGetUserInfo(&alice, &info), WG_OK);
  const uint8_t* b = info.aucInfo;
  EXPECT_EQ(LoadU16(b + kInfoSize), kInfoLength);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + kInfoUserId), "alice");
  EXPECT_STREQ(reinterpret_cast<const char*>(b + kInfoDisplayName), "Alice Arden");
  EXPECT_EQ(b[kInfoFingerCount], 2);
  EXPECT_EQ(b[kInfoFingers], 3);
  EXPECT_EQ(b[kInfoFingers + 1], 7);
  // Every slot past the listed fingers holds kInfoNoFinger.
  for (uint32_t i = 2; i < kInfoFingerSlots; ++i) EXPECT_EQ(b[kInfoFingers + i], kInfoNoFinger);
  uint32_t created = LoadU32(b + kInfoCreated);
  EXPECT_LE(created, static_cast<uint32_t>(before));
  EXPECT_GE(created + 60, static_cast<uint32_t>(before));
  EXPECT_GE(LoadU32(b + kInfoLastEnrolled), created);

  // Removing 7 leaves a count of 1 with finger 3 first.
  EXPECT_EQ(WhorlgateDeleteFinger(&alice, 7), WG_OK);
  ASSERT_EQ(WhorlgateGetUserInfo(&alice, &info), WG_OK);
  EXPECT_EQ(info.aucInfo[kInfoFingerCount], 1);
  EXPECT_EQ(info.aucInfo[kInfoFingers], 3);

  struct Refusal {
    const char* what;
    std::function<WGResult()> call;
    const char* details;
  };
  WGUserRecord nobody = User("nobody");
  WGUserRecord empty = User("");
  // Every entry must fail with WG_FUNCTION_FAILED and leave exactly its details text. Finger 7 is
  // already gone by this point, which is why the first entry is refused.
  const Refusal refusals[] = {
      {"finger not enrolled", [&] { return WhorlgateDeleteFinger(&alice, 7); },
       "The user has no finger with this number enrolled."},
      {"finger of no user", [&] { return WhorlgateDeleteFinger(&nobody, 1); },
       "No user with this user ID is enrolled."},
      {"info of no user", [&] { return WhorlgateGetUserInfo(&nobody, &info); },
       "No user with this user ID is enrolled."},
      {"delete of no user", [&] { return WhorlgateDeleteUser(&nobody); },
       "No user with this user ID is enrolled."},
      {"empty user ID", [&] { return WhorlgateDeleteUser(&empty); }, "The user ID is empty."},
  };
  for (const Refusal& r : refusals) {
    // Labels any failure with the entry that caused it.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), WG_FUNCTION_FAILED);
    EXPECT_EQ(Details(), r.details);
  }

  // The last finger takes the user with it.
  EXPECT_EQ(WhorlgateDeleteFinger(&alice, 3), WG_OK);
  // Alice is gone once her last finger is, and only bob remains.
  EXPECT_EQ(WhorlgateGetUserInfo(&alice, &info), WG_FUNCTION_FAILED);
  EXPECT_EQ(NumberOfUsers(), 1u);

  EXPECT_EQ(WhorlgateDeleteAllEnrolledUsers(), WG_OK);
  EXPECT_EQ(NumberOfUsers(), 0u);
  // The empty store survives a server killed without warning, so the delete-all was written, not
  // only held by that server.
  restartServer();
  EXPECT_EQ(NumberOfUsers(), 0u);
}

// A user record whose texts run out of their fields is answered at once, with what is wrong with
// it, by every request that carries one; the next request is served as usual.
TEST_F(StoreServerTest, AMalformedUserRecordIsRefusedAtOnceSayingWhatIsWrong) {
  seed("alice", "Alice Arden", {7});
  startServer();
  // memset fills every byte of the ID field with 'a', leaving no terminator. The display name is
  // an ordinary text.
  WGUserRecord longId = User("");
  memset(longId.szUserID, 'a', sizeof longId.szUserID);
  strcpy(longId.szDisplayName, "Alice");
  WGUserRecord longName = User("alice");
  // The name field is filled to its end with no terminator, while the ID is the real alice. A
  // refused rename therefore leaves her name as seeded.
  memset(longName.szDisplayName, 'n', sizeof longName.szDisplayName);
  struct Record {
    const char* what;
    const WGUserRecord* user;
    const char* fault;
  } records[] = {
      {"24-character user ID and a display name", &longId, "its user ID does not end"},
      {"74-character display name", &longName, "its display name does not end"},
  };
  // Only the walk needs a context. It is opened once and shared by the "next user" entry.
  WGContextHandle context = WhorlgateInit(nullptr);
  ASSERT_NE(context, 0u);
  struct Call {
    const char* what;
    std::function<bool(const WGUserRecord&)> refused;
  } calls[] = {
      {"delete user",
       [](const WGUserRecord& u) { return WhorlgateDeleteUser(&u) == WG_FUNCTION_FAILED; }},
      {"set display name",
       [](const WGUserRecord& u) { return WhorlgateSetDisplayName(&u) == WG_FUNCTION_FAILED; }},
      {"user info",
       [](const WGUserRecord& u) {
         WGUserInfo info = {};
         return WhorlgateGetUserInfo(&u, &info) == WG_FUNCTION_FAILED;
       }},
      {"delete finger",
       [](const WGUserRecord& u) { return WhorlgateDeleteFinger(&u, 7) == WG_FUNCTION_FAILED; }},
      {"next user",
       [&](const WGUserRecord& u) {
         // The walk writes into the record it is given, so it works on a copy. A refusal must also
         // clear the copy's ID.
         WGUserRecord previous = u;
         return WhorlgateGetNextUser(context, &previous) == WG_FUNCTION_FAILED &&
                previous.szUserID[0] == '\0';
       }},
      {"blocking validation",
       [](const WGUserRecord& u) {
         return WhorlgateValidateID(&u, nullptr) == WG_FUNCTION_FAILED;
       }},
      {"blocking enrollment",
       [](const WGUserRecord& u) {
         uint8_t record[WG_REFERENCE_TEMPLATE_SIZE];
         // The size starts at -1, so the check below shows that a refusal sets it to 0.
         int16_t size = -1;
         return WhorlgateEnroll(&u, 2, record, sizeof record, &size, nullptr) ==
                    WG_FUNCTION_FAILED &&
                size == 0;
       }},
      {"validation transaction",
       [](const WGUserRecord& u) { return WGBeginValidateID(nullptr, 0, &u, nullptr) == 0; }},
      {"enrollment transaction",
       [](const WGUserRecord& u) {
         return WGBeginEnroll(nullptr, 0, nullptr, &u, 2, nullptr) == 0;
       }},
  };
  // Every call is tried with both records, 2 × 9 cases. Each case must be answered quickly, and
  // its details must carry both the common prefix and that record's own fault.
  for (const Record& record : records) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(record.what) + ", " + call.what);
      uint32_t start = platform::GetTickCount();
      EXPECT_TRUE(call.refused(*record.user));
      // Answered by the server, not given up on after the reply time-out.
      EXPECT_LT(platform::GetTickCount() - start, 5000u);
      const std::string details = Details();
      EXPECT_NE(details.find("The user record is malformed: "), std::string::npos) << details;
      EXPECT_NE(details.find(record.fault), std::string::npos) << details;
    }
  }
  // After all 18 refusals the store still holds only alice, with her seeded name.
  EXPECT_EQ(NumberOfUsers(), 1u);
  WGUserInfo info = {};
  WGUserRecord alice = User("alice");
  EXPECT_EQ(WhorlgateGetUserInfo(&alice, &info), WG_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.aucInfo + kInfoDisplayName), "Alice Arden");
  WhorlgateClose(context);
}

TEST_F(StoreServerTest, SetDisplayNameLastsAcrossARestart) {
  seed("bob", "Bob Brook", {1});
  startServer();
  // Bob's ID with a new name: the rename must survive a kill and restart.
  WGUserRecord renamed = User("bob", "Robert Brook");
  EXPECT_EQ(WhorlgateSetDisplayName(&renamed), WG_OK);
  WGUserRecord stranger = User("carol", "Carol");
  // Carol is not enrolled, so her rename fails, and the count check shows that no user was
  // created.
  EXPECT_EQ(WhorlgateSetDisplayName(&stranger), WG_FUNCTION_FAILED);
  EXPECT_EQ(NumberOfUsers(), 1u) << "renaming creates no user";

  restartServer();
  WGContextHandle context = WhorlgateInit(nullptr);
  WGUserRecord user = User("");
  // A context opened after the restart walks and finds bob, with the new name.
  ASSERT_EQ(WhorlgateGetNextUser(context, &user), WG_OK);
  EXPECT_STREQ(user.szUserID, "bob");
  EXPECT_STREQ(user.szDisplayName, "Robert Brook");
  WhorlgateClose(context);
}

TEST_F(StoreServerTest, ContextsBelongToTheirClientAndCloseOnce) {
  seed("bob", "Bob", {1});
  startServer();
  WGContextHandle first = WhorlgateInit(nullptr);
  // These bytes are passed as they stand. The test checks only that a second context with
  // application data gets a handle of its own.
  uint8_t appData[] = {3, 0, 'a', 'b', 'c'};
  WGContextHandle second = WhorlgateInit(appData);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);

  EXPECT_EQ(WhorlgateClose(first), WG_OK);
  // A second close of the same handle is refused.
  EXPECT_EQ(WhorlgateClose(first), WG_FUNCTION_FAILED);
  EXPECT_EQ(Details(), "The context handle is not one of this client's open contexts.");
  // The walk of the users keeps nothing in a context: any handle but 0 walks them.
  WGUserRecord user = User("");
  // 1234 was never returned by WhorlgateInit, yet the walk still works. Handle 0 alone is refused,
  // and the ID comes back empty.
  EXPECT_EQ(WhorlgateGetNextUser(1234, &user), WG_OK);
  EXPECT_STREQ(user.szUserID, "bob");
  user = User("");
  EXPECT_EQ(WhorlgateGetNextUser(0, &user), WG_FUNCTION_FAILED);
  EXPECT_EQ(user.szUserID[0], '\0');

  // Another client's handle is not this client's, and a dead client's contexts go with it.
  PeerProcess other;
  // The peer opens a context, prints "context <handle>", then "holding", and keeps running until
  // it is killed.
  ASSERT_TRUE(other.startProgram(WG_USER_CLIENT, {"init", "hold"}));
  std::string line = other.readLine();
  ASSERT_EQ(line.rfind("context ", 0), 0u) << line;
  // substr(8) skips the eight characters of "context " to reach the decimal handle.
  WGContextHandle foreign = static_cast<WGContextHandle>(std::stoul(line.substr(8)));
  ASSERT_NE(foreign, 0u);
  ASSERT_EQ(other.readLine(), "holding");
  // A handle owned by another client is refused here even though it is open.
  EXPECT_EQ(WhorlgateClose(foreign), WG_FUNCTION_FAILED);
  // Drains the trace, so that only lines logged after the kill can satisfy the wait below.
  traceTexts();
  other.kill(SIGKILL);
  other.wait();
  bool released = false;
  // Waits up to 5000 ms for the server's trace line saying the dead peer's contexts went with its
  // session. released stays true across polls once the line has been seen.
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& text : traceTexts()) {
          if (text.find("Contexts released with the session: 0x1") != std::string::npos) {
            released = true;
          }
        }
        return released;
      },
      5000));
  // The dead client's cleanup leaves this process's own second context open.
  EXPECT_EQ(WhorlgateClose(second), WG_OK);
}

TEST_F(StoreServerTest, TwoClientsAtOnceEachWithItsOwnResultDetails) {
  // Seeds fifty users, u100 to u149, each with no display name and finger 1.
  for (int i = 0; i < 50; ++i) seed("u" + std::to_string(100 + i), "", {1});
  startServer();
  PeerProcess walker, failer;
  // walker walks twice, counts, and reports its details. failer deletes an unknown user, walks,
  // and reports its details. Both run alongside this process.
  ASSERT_TRUE(walker.startProgram(WG_USER_CLIENT, {"walk", "walk", "count", "details"}));
  ASSERT_TRUE(failer.startProgram(WG_USER_CLIENT, {"delete", "nobody", "walk", "details"}));
  // This process fails last of all; each client still hears about its own last result.
  WGUserRecord nobody = User("nobody");
  EXPECT_EQ(WhorlgateDeleteUser(&nobody), WG_FUNCTION_FAILED);
  EXPECT_EQ(walker.readLine(), "walked 50 u100 u149");
  EXPECT_EQ(walker.readLine(), "walked 50 u100 u149");
  EXPECT_EQ(walker.readLine(), "count 50 result 0");
  // After its count succeeds, walker reports the details text of success.
  EXPECT_EQ(walker.readLine(), "details 0 The request succeeded.");
  EXPECT_EQ(failer.readLine(), "result -127");
  EXPECT_EQ(failer.readLine(), "walked 50 u100 u149");
  // failer's failed delete is followed by a walk, so its own details report success, not the
  // failure.
  EXPECT_EQ(failer.readLine(), "details 0 The request succeeded.");
  EXPECT_EQ(walker.wait(), 0);
  EXPECT_EQ(failer.wait(), 0);
  // This process's details still name the failure of its own delete, whatever the two peers did
  // meanwhile.
  EXPECT_EQ(Details(), "No user with this user ID is enrolled.");
}

// The first entry of the settings table; the others follow it up to the entry of kind 0.
const SettingEntry* FirstSetting() { return FindSetting("sIBiasGCL iControlBits"); }

TEST_F(StoreServerTest, SettingsReadTheirDefaultsAndKeepWhatIsSetAcrossARestart) {
  startServer();
  int entries = 0;
  // Walks the table from its first entry up to the entry whose kind is 0, reading each setting.
  // Even-numbered entries are read with the flagged command and odd ones with the plain command.
  // The walk must count exactly kSettingCount entries.
  for (const SettingEntry* e = FirstSetting(); e && e->ucKind != 0; ++e, ++entries) {
    uint8_t value[8] = {};
    EXPECT_TRUE(GetSetting(e->szName, entries % 2 == 0, value)) << e->szName;
  }
  EXPECT_EQ(entries, kSettingCount);

  struct Number {
    const char* name;
    uint32_t defaultValue;
    uint32_t newValue;
  };
  // Each setting's default, and a new value to set and then read back after a restart.
  const Number numbers[] = {
      {"CorMtchNA", 70, 65},
      {"SameCompareBits", 4096, 65535},
      {"Startup baud rate", 9600, 115200},
      {"PassBadImages", 0, 1},
      {"sAtoDRefLowGCL iDeadBand", 2, 9},
  };
  for (const Number& n : numbers) {
    SCOPED_TRACE(n.name);
    uint32_t value = 0;
    ASSERT_TRUE(GetSetting(n.name, true, &value));
    EXPECT_EQ(value, n.defaultValue);
    // A value of the setting's own width, as SetSetting reads it.
    uint8_t u8 = static_cast<uint8_t>(n.newValue);
    uint16_t u16 = static_cast<uint16_t>(n.newValue);
    const SettingEntry* entry = FindSetting(n.name);
    ASSERT_NE(entry, nullptr);
    const void* bytes = entry->ucSize == 1 ? static_cast<const void*>(&u8)
                        : entry->ucSize == 2 ? static_cast<const void*>(&u16)
                                             : static_cast<const void*>(&n.newValue);
    // The flagged and the plain commands reach the same value.
    EXPECT_TRUE(SetSetting(n.name, true, bytes));
    // Set with the flagged command and read back with the plain one.
    ASSERT_TRUE(GetSetting(n.name, false, &value));
    EXPECT_EQ(value, n.newValue);
  }
  // Room for "COM1" and its terminator.
  char port[5] = {};
  ASSERT_TRUE(GetSetting("Comm port name", true, port));
  EXPECT_STREQ(port, "COM1");
  EXPECT_TRUE(SetSetting("Comm port name", true, "COM3"));

  // Values the parameter cannot hold are refused and change nothing.
  uint8_t two = 2;
  // PassBadImages takes 1 above, but 2 is refused.
  EXPECT_FALSE(SetSetting("PassBadImages", true, &two));
  // The client recorded no error of its own for this refusal.
  EXPECT_EQ(TakeClientError(nullptr, nullptr), 0) << "the server refused; the client had no fault";
  // Five bytes with no terminator fill the whole field, and the write is refused.
  const char unterminated[5] = {'C', 'O', 'M', '4', 'X'};
  EXPECT_FALSE(SetSetting("Comm port name", true, unterminated));

  // After a kill and restart, every new value and "COM3" are still there. Neither refused write
  // replaced a value.
  restartServer();
  for (const Number& n : numbers) {
    uint32_t value = 0;
    ASSERT_TRUE(GetSetting(n.name, true, &value)) << n.name;
    EXPECT_EQ(value, n.newValue) << n.name;
  }
  ASSERT_TRUE(GetSetting("Comm port name", true, port));
  EXPECT_STREQ(port, "COM3");
}

TEST_F(StoreServerTest, ServiceRequestsOutOfTurnOrOfUnknownCommandsAreRefused) {
  startServer();
  // Builds a block asking about setting 462 with size 4 and the given command, token and check
  // byte. The whole block is enciphered before it is sent.
  auto send = [](uint8_t command, uint32_t token, uint8_t check) {
    WGServiceBlock block = {};
    block.aucBlock[kServiceBlockCommand] = command;
    StoreU32(block.aucBlock + kServiceBlockArgument, token);
    StoreU16(block.aucBlock + kServiceBlockIdentifier, 462);  // CorMtchNA
    StoreU16(block.aucBlock + kServiceBlockSize, 4);
    block.aucBlock[kServiceBlockCheck] = check;
    WGEncipherBuffer(block.aucBlock, WG_SERVICE_BLOCK_SIZE);
    return WGServiceRequest(&block);
  };
  // A flagged get with no prepare before it is refused.
  EXPECT_EQ(send(kServiceGetFlagged, 0, 0), WG_FUNCTION_FAILED);
  EXPECT_EQ(Details(), "The service request was not preceded by a preparatory request.");
  // One command number below kServiceRestartCommPort is unknown to the server.
  EXPECT_EQ(send(kServiceRestartCommPort - 1, 0, 0), WG_FUNCTION_FAILED);
  EXPECT_EQ(Details(), "The service command is not one this server knows.");
  // A prepare whose check byte is 1 is refused on the check.
  EXPECT_EQ(send(kServicePrepare, 0, 1), WG_FUNCTION_FAILED);
  EXPECT_EQ(Details(), "The service block's check byte is wrong.");

  // A token serves one request only.
  WGServiceBlock block;
  // A real prepare hands back a non-zero token in the argument field. The first get with that
  // token succeeds and a second is refused.
  ASSERT_TRUE(ServicePrepare(&block));
  uint32_t token = LoadU32(block.aucBlock + kServiceBlockArgument);
  EXPECT_NE(token, 0u);
  EXPECT_EQ(send(kServiceGet, token, 0), WG_OK);
  EXPECT_EQ(send(kServiceGet, token, 0), WG_FUNCTION_FAILED);
}

TEST_F(StoreServerTest, LedsAndVersionTexts) {
  startServer();
  // 0xFFFFFFFF shows whether the call wrote the value. The LEDs start at 0, and 0x5 reads back as
  // set.
  uint32_t leds = 0xFFFFFFFF;
  EXPECT_EQ(WhorlgateGetLeds(&leds), WG_OK);
  EXPECT_EQ(leds, 0u);
  EXPECT_EQ(WhorlgateSetLeds(0x5), WG_OK);
  EXPECT_EQ(WhorlgateGetLeds(&leds), WG_OK);
  EXPECT_EQ(leds, 0x5u);

  // Only the first two texts are checked. The library buffer is filled but not compared.
  char first[kVersionMsgText1Length], second[kVersionMsgText2Length], library[260];
  EXPECT_EQ(WhorlgateGetVersion(first, second, library), WG_OK);
  EXPECT_STREQ(first, "4.1.0.1");
  // The second text must begin with the server's name and version and the SQLite major version.
  // Only the prefix is compared.
  EXPECT_EQ(std::string(second).rfind("Whorlgate server stand-in 4.1.0.1, user store SQLite 3.", 0),
            0u)
      << second;
}

// The writer stops inside its transaction, every row written but not committed, and is killed.
TEST_F(StoreServerTest, AKilledEnrollmentLeavesTheStoreAsItWas) {
  // The variable is set only while the writer starts, so only the writer inherits it. The server
  // started later runs without a pause.
  seed("bob", "Bob", {1});
  std::string marker = scratch() + "/paused";
  setenv("WHORLGATE_STORE_TEST_PAUSE_FILE", marker.c_str(), 1);
  PeerProcess writer;
  ASSERT_TRUE(writer.startProgram(WG_STORE_WRITER, {"alice", "4", "Alice"}));
  unsetenv("WHORLGATE_STORE_TEST_PAUSE_FILE");
  // The marker file appearing shows the writer has paused. It is then killed, and wait reports 128
  // + SIGKILL.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }, 10000));
  writer.kill(SIGKILL);
  EXPECT_EQ(writer.wait(), 128 + SIGKILL);

  startServer();
  // Only bob is left. The killed writer left no alice, and bob still has his single finger.
  EXPECT_EQ(NumberOfUsers(), 1u);
  WGUserRecord alice = User("alice");
  WGUserInfo info;
  EXPECT_EQ(WhorlgateGetUserInfo(&alice, &info), WG_FUNCTION_FAILED);
  WGUserRecord bob = User("bob");
  ASSERT_EQ(WhorlgateGetUserInfo(&bob, &info), WG_OK);
  EXPECT_EQ(info.aucInfo[kInfoFingerCount], 1);

  // The same enrollment once more, not interrupted, is whole: user, name and finger.
  PeerProcess again;
  // An uninterrupted run prints "outcome 0", exits 0, and leaves alice whole: her name and finger
  // 4.
  ASSERT_TRUE(again.startProgram(WG_STORE_WRITER, {"alice", "4", "Alice"}));
  EXPECT_EQ(again.readLine(), "outcome 0");
  EXPECT_EQ(again.wait(), 0);
  EXPECT_EQ(NumberOfUsers(), 2u);
  ASSERT_EQ(WhorlgateGetUserInfo(&alice, &info), WG_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.aucInfo + kInfoDisplayName), "Alice");
  EXPECT_EQ(info.aucInfo[kInfoFingerCount], 1);
  EXPECT_EQ(info.aucInfo[kInfoFingers], 4);

  sqlite3* db = nullptr;
  // A separate SQLite connection runs the integrity check. The callback appends the first column
  // of each row, so a sound file gives exactly "ok".
  ASSERT_EQ(sqlite3_open(UserStorePath().c_str(), &db), SQLITE_OK);
  std::string integrity;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0];
        return 0;
      },
      &integrity, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(integrity, "ok");
}

// The store's own refusals, which enrollment will pass on to its clients.
TEST(UserStoreTest, AddFingerRefusesWhatTheStoreMustNotHold) {
  // mkdtemp replaces the Xs with a unique name and creates the folder. The store is closed by the
  // inner scope before remove_all deletes the folder.
  char pattern[] = "/dev/shm/wgstore-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  {
    UserStore store;
    std::string error;
    ASSERT_TRUE(store.open(folder + "/users.db", &error)) << error;
    std::vector<uint8_t> record = SealedRecord(5);
    auto add = [&](int16_t finger, const std::vector<uint8_t>& r) {
      return store.addFinger("dave", "Dave", finger, r.data(), static_cast<uint16_t>(r.size()));
    };
    // Finger numbers 0 through kMaxFingersPerUser - 1 fill dave's slots.
    for (int16_t finger = 0; finger < kMaxFingersPerUser; ++finger) {
      ASSERT_EQ(add(finger, record), StoreOutcome::kDone);
    }
    // Finger 3 is already taken, so it is refused before the full count is checked.
    EXPECT_EQ(add(3, record), StoreOutcome::kFingerTaken);
    EXPECT_EQ(add(kMaxFingersPerUser, record), StoreOutcome::kUserFull);
    // Flipping one bit at offset 100 of a valid sealed record makes the store refuse it. The
    // record must therefore be longer than 100 bytes.
    std::vector<uint8_t> broken = record;
    broken[100] ^= 1;
    EXPECT_EQ(store.addFinger("erin", "Erin", 1, broken.data(),
                              static_cast<uint16_t>(broken.size())),
              StoreOutcome::kBadRecord);
    EXPECT_EQ(store.addFinger("erin", "Erin", kMaxFingerNumber + 1, record.data(),
                              static_cast<uint16_t>(record.size())),
              StoreOutcome::kNoSuchFinger);
    // Both of erin's adds failed, so only dave was created.
    EXPECT_EQ(store.countUsers(), 1u);
  }
  std::filesystem::remove_all(folder);
}

// Opening a store writes only what it lacks: one that is up to date opens while another program
// holds its write lock, one that lost a table gets the table back.
TEST(UserStoreTest, OpeningAStoreWritesOnlyWhatItLacks) {
  char pattern[] = "/dev/shm/wgstore-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  std::string path = folder + "/users.db";
  // Each call opens and closes its own store, returning "opened" or the error text.
  auto open = [&] {
    UserStore store;
    std::string error;
    return store.open(path, &error) ? std::string("opened") : error;
  };
  ASSERT_EQ(open(), "opened");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock on the other connection. An open that needed to write
  // would be blocked, but this one still succeeds.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(open(), "opened");
  // Dropping the sensor table and committing releases the lock. The next open must put the table
  // back, and the count query checks that it did.
  ASSERT_EQ(sqlite3_exec(other, "DROP TABLE sensor; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(open(), "opened");
  int tables = 0;
  sqlite3_exec(
      other, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'sensor'",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = atoi(values[0]);
        return 0;
      },
      &tables, nullptr);
  EXPECT_EQ(tables, 1);
  sqlite3_close(other);
  std::filesystem::remove_all(folder);
}

}  // namespace
