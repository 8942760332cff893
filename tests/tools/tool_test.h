// The command-line tools against the real WGServer and its simulated sensor: each test starts
// its own server and runs the tools as a user types them, with their output and exit status.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/window_object.h"
#include "tests/support/isolation.h"
#include "tests/support/peer_process.h"

struct Ran {
  std::string output;  // standard output and error, lines joined by '\n'
  int status;
};

inline Ran RunProgram(const std::string& program, const std::vector<std::string>& args) {
  PeerProcess process;
  EXPECT_TRUE(process.startProgram(program, args));
  Ran ran{"", -1};
  for (std::string line; !(line = process.readLine(60000)).empty();) ran.output += line + "\n";
  ran.status = process.wait(60000);
  return ran;
}

inline bool Has(const Ran& ran, const std::string& text) {
  return ran.output.find(text) != std::string::npos;
}

class ToolTest : public IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    startServer();
    ASSERT_EQ(
        sensor({"pace", "--frame-ms", "15", "--delay-ms", "40", "--timeout-ms", "15000"}).status,
        0);
  }
  void TearDown() override {
    stopServer();
    IsolatedTest::TearDown();
  }
  void startServer() {
    server_ = std::make_unique<PeerProcess>();
    ASSERT_TRUE(server_->startProgram(WG_SERVER, {}));
    uint32_t start = platform::GetTickCount();
    while (!platform::WindowObjectExists("WhorlgateWndClass")) {
      ASSERT_FALSE(platform::TickBudgetSpent(start, 10000));
      platform::SleepMs(10);
    }
  }
  void stopServer() {
    if (!server_) return;
    server_->kill(SIGTERM);
    server_->wait(5000);
    server_.reset();
  }
  Ran cli(const std::vector<std::string>& args) { return RunProgram(WG_CLI, args); }
  Ran sensor(const std::vector<std::string>& args) { return RunProgram(WG_SENSOR, args); }
  std::string file(const std::string& name) { return scratch() + "/" + name; }

  std::unique_ptr<PeerProcess> server_;
};
