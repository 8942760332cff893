// WGImageCapture in a real X server under a real window manager, against the real server: its
// menus and About box as a person sees them, and a capture that no finger comes to.
#include <QPushButton>

#include <string>
#include <vector>

#include "demos/capture/main_frame.h"
#include "demos/capture/resource.h"
#include "platform/desktop/controls.h"
#include "tests/x11/x11_fixture.h"

namespace {

using desktop::FindControl;
using gui_test::WaitUntil;

class CaptureToolX11Test : public x11::FrameTest<CMainFrame> {
 protected:
  void SetUp() override {
    // The tool's folder for images is made in the user's home.
    setenv("HOME", scratch().c_str(), 1);
    x11::FrameTest<CMainFrame>::SetUp();
  }
  QPushButton* button(int id) { return FindControl<QPushButton>(&frame(), id); }
};

TEST_F(CaptureToolX11Test, EveryMenuShowsAndOpensAndTheAboutBoxShowsItsTextsWhole) {
  // The frame starts at its size inside the window manager's borders.
  EXPECT_EQ(frame().size(), QSize(640, 400));
  x11::ExpectMenusShowAndOpen(x(), &frame(), {"&File", "&Settings", "&Help"});
  x11::ExpectDialogsWhole(x(), watcher(), &frame(),
                          {{"&Help", "&About WGImageCapture...", "About WGImageCapture"}});
}

TEST_F(CaptureToolX11Test, WhenNoFingerComesStartIsOfferedAgainAndTheToolSaysWhy) {
  sensor({"pace", "--frame-ms", "15", "--delay-ms", "40", "--timeout-ms", "1000"});
  sensor({"nothing"});
  watcher().Answer();
  x().Click(button(kIdStartAcquire));
  ASSERT_TRUE(WaitUntil([&] { return !button(kIdStartAcquire)->isEnabled(); }));
  EXPECT_TRUE(button(kIdCancel)->isEnabled());
  // The server gives up after a second; the tool goes back to idle and says why.
  EXPECT_TRUE(WaitUntil([&] { return watcher().handlers.empty(); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return button(kIdStartAcquire)->isEnabled(); }));
  EXPECT_FALSE(button(kIdCancel)->isEnabled());
  EXPECT_EQ(frame().Panel()->acquisition(), 0u);
  EXPECT_TRUE(frame().Panel()->promptWindow()->text().isEmpty());
  EXPECT_TRUE(frame().Panel()->statusWindow()->text().isEmpty());
  EXPECT_EQ(watcher().boxTexts,
            std::vector<std::string>{"No finger was placed on the sensor in time. Press Start "
                                     "Image Acquire to try again."});
  EXPECT_EQ(watcher().unexpected, std::vector<std::string>{});
}

}  // namespace
