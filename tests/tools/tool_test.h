// The command-line tools against the real WGServer and its simulated sensor: each test starts
// its own server and runs the tools as a user types them, with their output and exit status.
#pragma once

#include <signal.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fingers/synthetic_finger.h"
#include "platform/time.h"
#include "platform/window_object.h"
#include "tests/support/isolation.h"
#include "tests/support/peer_process.h"

inline Ran RunProgram(const std::string& program, const std::vector<std::string>& args) {
  PeerProcess process;
  EXPECT_TRUE(process.startProgram(program, args));
  return Finish(process);
}

// The pixels of the 250 dpi bitmap `wgcli capture` wrote: 1078 bytes of header and palette,
// rows bottom-up.
inline wg_fingers::Image ReadCapture(const std::string& path) {
  constexpr int side = wg_fingers::kImageSide;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  wg_fingers::Image image{};
  EXPECT_EQ(bytes.size(), 1078u + image.size()) << path;
  if (bytes.size() != 1078u + image.size()) return image;
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      image[row * side + column] =
          static_cast<uint8_t>(bytes[1078 + (side - 1 - row) * side + column]);
    }
  }
  return image;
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
