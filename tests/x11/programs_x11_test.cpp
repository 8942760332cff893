// The kit's desktop programs themselves, started as a person starts them, in a real X server
// under a real window manager: each opens its window, and each file carries its version.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/module_version.h"
#include "tests/desktop/x_session.h"
#include "tests/support/isolation.h"
#include "tests/support/peer_process.h"

namespace {

constexpr char kFileVersion[] = "\\StringFileInfo\\040904b0\\FileVersion";

class ProgramsX11Test : public IsolatedTest {};

TEST_F(ProgramsX11Test, EachProgramOpensItsWindowAndCarriesAVersion) {
  gui_test::XSession x;
  if (!x.error().empty()) GTEST_SKIP() << "no X session: " << x.error();
  struct Program {
    const char* path;
    const char* version;
  };
  const Program programs[] = {
      {WG_TRANSACTION_DEMO, "3, 2, 0, 0"}, {WG_BASIC_DEMO, "3, 2, 0, 0"},
      {WG_EXTENDED_DEMO, "4, 1, 0, 1"},    {WG_CAPTURE_TOOL, "1, 0, 0, 0"},
      {WG_VENTOLOG, "4, 1, 0, 1"},
  };
  for (const Program& program : programs) {
    SCOPED_TRACE(program.path);
    std::string version;
    EXPECT_TRUE(platform::ReadModuleVersionValue(program.path, kFileVersion, &version));
    EXPECT_EQ(version, program.version);

    PeerProcess running;
    ASSERT_TRUE(running.startProgram(program.path, {}));
    // xdotool names the window once the window manager shows it.
    PeerProcess search;
    ASSERT_TRUE(search.startProgram("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible",
                                                         "--pid", std::to_string(running.pid())}));
    EXPECT_FALSE(search.readLine(30000).empty()) << "no window shows";
    search.kill(SIGTERM);
    running.kill(SIGTERM);
    EXPECT_NE(running.wait(10000), -1);
  }
}

}  // namespace
