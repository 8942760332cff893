// Faults across processes: a server that dies or stops while clients wait, a client that dies
// holding the server pipe's lock, a store that can no longer grow. Every call comes back with
// an error within its budget, and nothing is left half done.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/named_object.h"
#include "platform/time.h"
#include "platform/window_object.h"
#include "server/user_store.h"
#include "shared/pipe.h"
#include "tests/support/isolation.h"
#include "tests/support/peer_process.h"

namespace {

class FaultTest : public IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    server_ = std::make_unique<PeerProcess>();
    ASSERT_TRUE(server_->startProgram(WG_SERVER, {}));
    uint32_t start = platform::GetTickCount();
    while (!platform::WindowObjectExists("WhorlgateWndClass")) {
      ASSERT_FALSE(platform::TickBudgetSpent(start, 10000));
      platform::SleepMs(10);
    }
  }
  void TearDown() override {
    if (server_) {
      server_->kill(SIGCONT);
      server_->kill(SIGTERM);
      server_->wait(5000);
    }
    IsolatedTest::TearDown();
  }
  Ran cli(const std::vector<std::string>& args) {
    PeerProcess process;
    EXPECT_TRUE(process.startProgram(WG_CLI, args));
    return Finish(process);
  }
  // Lists the users once, then stops the server, but only once it has let go of that client's
  // pipe: stopped in the middle of closing it, it would hold the namespace's lock, and the next
  // client could not even load the library until the server died or resumed.
  void listThenStopServer() {
    PeerProcess lister;
    ASSERT_TRUE(lister.startProgram(WG_CLI, {"list"}));
    ASSERT_EQ(Finish(lister).status, 0);
    char mapping[kPipeNameLength], event[kPipeNameLength], mutex[kPipeNameLength];
    WGMakePipeObjectNames(mapping, event, mutex, static_cast<int32_t>(lister.pid()));
    uint32_t start = platform::GetTickCount();
    while (platform::NamedObjectExists(mapping, platform::ObjectKind::kSharedArea)) {
      ASSERT_FALSE(platform::TickBudgetSpent(start, 10000));
      platform::SleepMs(10);
    }
    server_->kill(SIGSTOP);
  }

  std::unique_ptr<PeerProcess> server_;
};

TEST_F(FaultTest, AServerKilledWhileAClientWaitsEndsTheCallWithAnError) {
  ASSERT_NO_FATAL_FAILURE(listThenStopServer());
  PeerProcess waiting;
  ASSERT_TRUE(waiting.startProgram(WG_CLI, {"list"}));
  platform::SleepMs(500);
  server_->kill(SIGKILL);
  server_->wait(5000);
  server_.reset();
  // The call gives up after its ten seconds instead of waiting for ever.
  Ran ran = Finish(waiting);
  EXPECT_EQ(ran.status, 2) << ran.output;
  EXPECT_NE(ran.output.find("wgcli: no user list"), std::string::npos) << ran.output;
}

TEST_F(FaultTest, AServerThatStopsLeavesItsClientsWithAnErrorAndGoesOnWhenItResumes) {
  ASSERT_NO_FATAL_FAILURE(listThenStopServer());
  // The first client's request fills the server pipe, the second cannot even write its own;
  // both give up within their budgets instead of waiting for ever.
  PeerProcess first;
  ASSERT_TRUE(first.startProgram(WG_CLI, {"list"}));
  platform::SleepMs(300);
  Ran second = cli({"list"});
  EXPECT_EQ(second.status, 2) << second.output;
  EXPECT_EQ(Finish(first).status, 2);
  server_->kill(SIGCONT);
  Ran resumed = cli({"list"});
  EXPECT_EQ(resumed.status, 0) << resumed.output;
}

TEST_F(FaultTest, AClientKilledHoldingTheServerPipesLockBlocksNobody) {
  char mapping[kPipeNameLength], event[kPipeNameLength], mutex[kPipeNameLength];
  WGMakePipeObjectNames(mapping, event, mutex, kServerPipeNumber);
  PeerProcess holder;
  ASSERT_TRUE(holder.start({"lock-mutex", mutex}));
  ASSERT_TRUE(holder.expectLine("locked"));
  holder.kill(SIGKILL);
  holder.wait();
  Ran ran = cli({"list"});
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output, "0 users\n");
}

// What any account can do to an object file: shrink it to nothing, remove it, or put a file of
// its own in its place.
enum class Damage { kShrink, kRemove, kReplace };

void DamageObjectFile(const char* name, Damage damage) {
  std::string path = platform::ObjectDirectory() + "/" + name;
  switch (damage) {
    case Damage::kShrink:
      ASSERT_EQ(truncate(path.c_str(), 0), 0);
      break;
    case Damage::kRemove:
      ASSERT_EQ(unlink(path.c_str()), 0);
      break;
    case Damage::kReplace: {
      std::string other = path + "-other";
      std::filesystem::copy_file(path, other);
      ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
      break;
    }
  }
}

TEST_F(FaultTest, ObjectFilesShrunkRemovedOrReplacedKillNoProcessAndTheServerMakesThemAnew) {
  PeerProcess client;
  ASSERT_TRUE(client.startProgram(WG_TEST_CLIENT, {"users"}));
  ASSERT_TRUE(client.expectLine("loaded"));
  auto ask = [&client] {
    client.writeLine("");
    return client.readLine(30000);
  };
  ASSERT_EQ(ask(), "users 0");
  struct Case {
    const char* object;
    Damage damage;
  } cases[] = {
      {"WGServerMemoryObject", Damage::kShrink},
      {"WGServerPipeMsgRdy", Damage::kShrink},
      {"WGServerPipeLockMutex", Damage::kShrink},
      {"WhorlgateServerRunningSignal", Damage::kShrink},
      {"WGServerMemoryObject", Damage::kRemove},
      {"WhorlgateWndClass", Damage::kRemove},
      {"WGServerPipeLockMutex", Damage::kReplace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " " + std::to_string(static_cast<int>(c.damage)));
    ASSERT_NO_FATAL_FAILURE(DamageObjectFile(c.object, c.damage));
    // The client that was connected: its calls come back, failed at worst, and soon work again.
    uint32_t start = platform::GetTickCount();
    std::string answer;
    while ((answer = ask()) != "users 0") {
      ASSERT_EQ(answer.rfind("failed ", 0), 0u) << "the client died: status " << client.wait(1000);
      ASSERT_FALSE(platform::TickBudgetSpent(start, 60000));
    }
    // A client that starts now finds the server and its pipe.
    start = platform::GetTickCount();
    Ran ran;
    while ((ran = cli({"list"})).status != 0) {
      EXPECT_EQ(ran.status, 2) << ran.output;
      ASSERT_FALSE(platform::TickBudgetSpent(start, 10000));
      platform::SleepMs(200);
    }
    EXPECT_EQ(ran.output, "0 users\n");
    EXPECT_TRUE(platform::WindowObjectExists("WhorlgateWndClass"));
  }
  EXPECT_EQ(server_->wait(0), -1) << "the server still runs";
  client.closeInput();
  EXPECT_EQ(client.wait(), 0);
}

TEST_F(FaultTest, AStoreThatCannotGrowRefusesTheEnrollmentAndKeepsNothingOfIt) {
  PeerProcess sensor;
  ASSERT_TRUE(sensor.startProgram(WG_SENSOR, {"pace", "--frame-ms", "15", "--delay-ms", "20"}));
  ASSERT_EQ(Finish(sensor).status, 0);
  // From here on the server's files may not grow by a byte: the disk is full for it.
  std::string store = UserStorePath();
  uintmax_t largest = std::max(std::filesystem::file_size(store),
                               std::filesystem::file_size(store + "-wal"));
  rlimit limit = {static_cast<rlim_t>(largest), static_cast<rlim_t>(largest)};
  ASSERT_EQ(prlimit(server_->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  Ran refused = cli({"enroll", "alice"});
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(refused.output.find("The user store could not be read or written."), std::string::npos)
      << refused.output;
  // The server goes on serving, and the store holds nothing of the enrollment.
  EXPECT_EQ(cli({"list"}).output, "0 users\n");
  server_->kill(SIGTERM);
  server_->wait(5000);
  server_.reset();
  UserStore reopened;
  std::string error;
  ASSERT_TRUE(reopened.open(store, &error)) << error;
  EXPECT_EQ(reopened.countUsers(), 0u);
  EXPECT_TRUE(reopened.gallery()->empty());
}

}  // namespace
