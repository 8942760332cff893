// One user store shared by two workstations: a real PostgreSQL server of the test's own, two
// real WGServer processes in object directories of their own (each its own workstation, with
// its own settings file), and wgcli and wgsensor as each workstation's applications.
#include <libpq-fe.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/window_object.h"
#include "server/server_messages.h"
#include "server/user_store.h"
#include "tests/server/sealed_record.h"
#include "tests/support/isolation.h"
#include "tests/support/peer_process.h"
#include "tests/support/scratch_postgres.h"

namespace {

// Skips the test, saying why, when PostgreSQL is not installed here; in CI (CI set) its absence
// fails the test instead, since there the kit's own scripts install it.
#define SKIP_WITHOUT_POSTGRES()                                                           \
  do {                                                                                    \
    if (ScratchPostgres::Programs().empty()) {                                            \
      if (getenv("CI")) FAIL() << "PostgreSQL is not installed (package postgresql)";     \
      GTEST_SKIP() << "PostgreSQL is not installed (package postgresql): a shared store " \
                      "needs a database server of the test's own";                        \
    }                                                                                     \
  } while (0)

constexpr const char* kStoreAway = "The user store's database cannot be reached";

bool WaitUntil(const std::function<bool()>& condition, uint32_t budgetMs) {
  uint32_t start = platform::GetTickCount();
  while (!condition()) {
    if (platform::TickBudgetSpent(start, budgetMs)) return false;
    platform::SleepMs(50);
  }
  return true;
}

class SharedStoreTest : public IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    SKIP_WITHOUT_POSTGRES();
    std::string reason;
    ASSERT_TRUE(database_.create(&reason)) << reason;
    setenv("WHORLGATE_SERVER_STORE", database_.location().c_str(), 1);
  }
  void TearDown() override {
    for (int station = 0; station < 2; ++station) {
      if (servers_[station]) {
        servers_[station]->kill(SIGTERM);
        servers_[station]->wait(10000);
      }
      // A server a client started when the test's had gone.
      StopProcessesUsing(stationObjects(station));
    }
    database_.stop();
    IsolatedTest::TearDown();
  }

  // The processes started next belong to workstation `station`.
  void use(int station) {
    setenv("WHORLGATE_OBJECT_DIR", stationObjects(station).c_str(), 1);
    setenv("WHORLGATE_SERVER_SETTINGS", (stationObjects(station) + ".db").c_str(), 1);
  }
  std::string stationObjects(int station) const {
    return scratch() + "/station" + std::to_string(station);
  }
  void startServer(int station) {
    use(station);
    servers_[station] = std::make_unique<PeerProcess>();
    ASSERT_TRUE(servers_[station]->startProgram(WG_SERVER, {}));
    ASSERT_TRUE(WaitUntil([] { return platform::WindowObjectExists(kServerWindowClass); }, 10000));
    // A quick user and sensor, so that an enrollment takes about a second, and a time-out that
    // a slow (sanitized) build on a busy machine does not reach.
    ASSERT_EQ(run(station, WG_SENSOR,
                  {"pace", "--frame-ms", "15", "--delay-ms", "40", "--timeout-ms", "60000"})
                  .status,
              0);
  }
  Ran run(int station, const std::string& program, const std::vector<std::string>& args) {
    use(station);
    PeerProcess process;
    EXPECT_TRUE(process.startProgram(program, args));
    return Finish(process);
  }
  Ran cli(int station, const std::vector<std::string>& args) { return run(station, WG_CLI, args); }

  ScratchPostgres database_;
  std::unique_ptr<PeerProcess> servers_[2];
};

TEST_F(SharedStoreTest, WhatOneWorkstationEnrollsOrDeletesTheOtherKnowsAndSettingsStayLocal) {
  ASSERT_NO_FATAL_FAILURE(startServer(0));
  ASSERT_NO_FATAL_FAILURE(startServer(1));

  Ran enrolled = cli(0, {"enroll", "alice", "--name", "Alice"});
  ASSERT_EQ(enrolled.status, 0) << enrolled.output;
  EXPECT_EQ(cli(1, {"list"}).output, "alice\tAlice\n1 users\n");
  ASSERT_EQ(run(1, WG_SENSOR, {"finger", "alice/1"}).status, 0);
  Ran found = cli(1, {"identify"});
  EXPECT_EQ(found.status, 0) << found.output;
  EXPECT_NE(found.output.find("identified alice (Alice)"), std::string::npos) << found.output;
  // A second finger of hers from the other side: one user, both fingers known to both.
  ASSERT_EQ(run(1, WG_SENSOR, {"auto"}).status, 0);
  ASSERT_EQ(cli(1, {"enroll", "alice", "--finger", "2"}).status, 0);
  ASSERT_EQ(run(0, WG_SENSOR, {"finger", "alice/2"}).status, 0);
  EXPECT_EQ(cli(0, {"identify"}).status, 0);
  EXPECT_NE(cli(0, {"info", "alice"}).output.find("fingers 1 2"), std::string::npos);

  ASSERT_EQ(cli(0, {"delete", "alice"}).status, 0);
  Ran gone = cli(1, {"identify"});
  EXPECT_EQ(gone.status, 1) << gone.output;
  EXPECT_NE(gone.output.find("nobody identified"), std::string::npos) << gone.output;

  // The sensor's settings are each workstation's own.
  ASSERT_EQ(cli(0, {"settings", "set", "StableMatch", "4"}).status, 0);
  EXPECT_EQ(cli(0, {"settings", "get", "StableMatch"}).output, "StableMatch = 4\n");
  EXPECT_EQ(cli(1, {"settings", "get", "StableMatch"}).output, "StableMatch = 3\n");
}

TEST_F(SharedStoreTest, ADatabaseLostDuringAnIdentificationFailsItClearlyUntilItIsBack) {
  ASSERT_NO_FATAL_FAILURE(startServer(0));
  ASSERT_EQ(cli(0, {"enroll", "alice"}).status, 0);
  // The user takes four seconds to put the finger down: the database goes meanwhile.
  ASSERT_EQ(run(0, WG_SENSOR, {"finger", "alice/1"}).status, 0);
  ASSERT_EQ(run(0, WG_SENSOR, {"pace", "--frame-ms", "15", "--delay-ms", "4000"}).status, 0);
  use(0);
  PeerProcess identify;
  ASSERT_TRUE(identify.startProgram(WG_CLI, {"identify"}));
  // The capture has begun: it asks for the finger.
  std::string line;
  while (!(line = identify.readLine(20000)).empty() && line.rfind("> ", 0) != 0) {
  }
  ASSERT_FALSE(line.empty());

  database_.stop();
  // The server knows at once; whatever needs the store says why it fails.
  ASSERT_TRUE(WaitUntil(
      [&] { return cli(0, {"list"}).output.find(kStoreAway) != std::string::npos; }, 10000));
  Ran refused = cli(0, {"enroll", "bob"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find(kStoreAway), std::string::npos) << refused.output;
  // The finger comes down: the identification ends with the same clear failure.
  Ran failed = Finish(identify);
  EXPECT_EQ(failed.status, 2) << failed.output;
  EXPECT_NE(failed.output.find(kStoreAway), std::string::npos) << failed.output;

  std::string reason;
  ASSERT_TRUE(database_.start(&reason)) << reason;
  ASSERT_TRUE(WaitUntil([&] { return cli(0, {"list"}).status == 0; }, 10000));
  ASSERT_EQ(run(0, WG_SENSOR, {"pace", "--delay-ms", "40"}).status, 0);
  Ran found = cli(0, {"identify"});
  EXPECT_EQ(found.status, 0) << found.output;
  EXPECT_NE(found.output.find("identified alice"), std::string::npos) << found.output;
  EXPECT_EQ(cli(0, {"list"}).output, "alice\talice\n1 users\n");
}

TEST_F(SharedStoreTest, AnEnrollmentCutOffInsideItsTransactionLeavesNothingBehind) {
  std::string marker = scratch() + "/paused";
  setenv("WHORLGATE_STORE_TEST_PAUSE_FILE", marker.c_str(), 1);
  use(0);
  PeerProcess writer;
  ASSERT_TRUE(writer.startProgram(WG_STORE_WRITER, {"carol", "3", "Carol"}));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }, 20000));
  writer.kill(SIGKILL);
  writer.wait();
  unsetenv("WHORLGATE_STORE_TEST_PAUSE_FILE");

  ASSERT_NO_FATAL_FAILURE(startServer(0));
  EXPECT_EQ(cli(0, {"list"}).output, "0 users\n");
  ASSERT_EQ(run(0, WG_STORE_WRITER, {"carol", "3", "Carol"}).status, 0);
  EXPECT_EQ(cli(0, {"list"}).output, "carol\tCarol\n1 users\n");
}

// Both back ends hold the users to the same rules, through the store the server uses. User IDs
// and names are bytes: a Latin-1 name is no UTF-8, and sorts after every ASCII one.
class StoreBackendTest : public IsolatedTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    location_ = scratch() + "/users.db";
    if (std::string(GetParam()) == "postgresql") {
      SKIP_WITHOUT_POSTGRES();
      std::string reason;
      ASSERT_TRUE(database_.create(&reason)) << reason;
      location_ = database_.location();
    }
  }
  void TearDown() override {
    database_.stop();
    IsolatedTest::TearDown();
  }

  std::string location_;
  ScratchPostgres database_;
};

TEST_P(StoreBackendTest, UsersFingersAndTheirRefusals) {
  UserStore store;
  std::string error;
  ASSERT_TRUE(store.open(location_, &error)) << error;
  std::vector<uint8_t> record = SealedRecord(5);
  auto add = [&](const std::string& user, const std::string& name, int16_t finger) {
    return store.addFinger(user, name, finger, record.data(), static_cast<uint16_t>(record.size()));
  };
  for (int16_t finger = 0; finger < kMaxFingersPerUser; ++finger) {
    ASSERT_EQ(add("dave", "Dave", finger), StoreOutcome::kDone);
  }
  EXPECT_EQ(add("dave", "Dave", 3), StoreOutcome::kFingerTaken);
  EXPECT_EQ(add("dave", "Dave", kMaxFingersPerUser), StoreOutcome::kUserFull);
  const std::string emile = "\xe9mile";
  ASSERT_EQ(add(emile, "\xc9mile", 1), StoreOutcome::kDone);
  ASSERT_EQ(add("zoe", "Zoe", 1), StoreOutcome::kDone);
  EXPECT_EQ(store.gallery()->size(), 12u);

  std::vector<std::string> walked;
  for (std::optional<StoredUser> user = store.nextUser(""); user && !user->userId.empty();
       user = store.nextUser(user->userId)) {
    walked.push_back(user->userId + "/" + user->displayName);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"dave/Dave", "zoe/Zoe", emile + "/\xc9mile"}));
  StoreOutcome outcome = StoreOutcome::kFailed;
  std::optional<StoredUserInfo> info = store.userInfo("dave", &outcome);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fingers, (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  EXPECT_EQ(store.deleteFinger("dave", 42), StoreOutcome::kNoSuchFinger);
  EXPECT_EQ(store.deleteFinger("nobody", 1), StoreOutcome::kNoSuchUser);
  EXPECT_EQ(store.setDisplayName("nobody", "N"), StoreOutcome::kNoSuchUser);
  // The last finger takes its user along.
  EXPECT_EQ(store.deleteFinger("zoe", 1), StoreOutcome::kDone);
  EXPECT_FALSE(store.userInfo("zoe", &outcome));
  EXPECT_EQ(outcome, StoreOutcome::kNoSuchUser);
  EXPECT_EQ(store.setDisplayName(emile, "\xc9 M."), StoreOutcome::kDone);
  EXPECT_EQ(store.displayName(emile), "\xc9 M.");
  EXPECT_EQ(store.deleteUser("dave"), StoreOutcome::kDone);
  EXPECT_EQ(store.deleteUser("dave"), StoreOutcome::kNoSuchUser);
  ASSERT_EQ(store.gallery()->size(), 1u);
  EXPECT_EQ(store.gallery()->front()->userId, emile);
  EXPECT_EQ(store.countUsers(), 1u);
  EXPECT_EQ(store.deleteAllUsers(), StoreOutcome::kDone);
  EXPECT_EQ(store.countUsers(), 0u);
  EXPECT_TRUE(store.gallery()->empty());
}

// A person at the database changes the fingers by hand: the server's gallery follows, whatever
// the statement.
TEST_F(SharedStoreTest, ChangesMadeInTheDatabaseByHandReachTheGallery) {
  UserStore store;
  std::string error;
  ASSERT_TRUE(store.open(database_.location(), &error)) << error;
  std::vector<uint8_t> record = SealedRecord(3);
  for (const char* user : {"alice", "bob"}) {
    ASSERT_EQ(store.addFinger(user, "", 1, record.data(), static_cast<uint16_t>(record.size())),
              StoreOutcome::kDone);
  }
  PGconn* conn = PQconnectdb(database_.location().c_str());
  auto byHand = [&](const char* sql) {
    PGresult* result = PQexec(conn, sql);
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn);
    PQclear(result);
  };
  byHand("DELETE FROM fingers WHERE user_id = 'alice'");
  EXPECT_TRUE(WaitUntil([&] { return store.gallery()->size() == 1; }, 5000));
  byHand("UPDATE fingers SET source = 'finger:carol/1'");
  EXPECT_TRUE(WaitUntil(
      [&] {
        auto gallery = store.gallery();
        return gallery->size() == 1 && gallery->front()->source == "finger:carol/1" &&
               !gallery->front()->matcherTemplate.empty();
      },
      5000));
  byHand("TRUNCATE fingers");
  EXPECT_TRUE(WaitUntil([&] { return store.gallery()->empty(); }, 5000));
  PQfinish(conn);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreBackendTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
