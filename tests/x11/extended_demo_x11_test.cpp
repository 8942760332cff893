// WGServicesAPIDemo in a real X server under a real window manager, against the real server:
// its frame as the window manager shows it, its menus, and a capture that no finger comes to.
#include <QScreen>

#include <string>
#include <vector>

#include "demos/extended/main_frame.h"
#include "demos/extended/resource.h"
#include "tests/x11/x11_fixture.h"

namespace {

using gui_test::WaitUntil;

using ExtendedDemoX11Test = x11::FrameTest<CMainFrame>;

TEST_F(ExtendedDemoX11Test, TheWholeFrameIs331By331CentredAndEveryMenuShowsAndOpens) {
  x11::ExpectFrameCentred(&frame(), QSize(331, 331));
  const QWidget* client = frame().centralWidget();
  EXPECT_EQ(frame().PromptBox()->geometry().bottomRight(),
            QPoint(client->width() - 1, client->height() - 1));
  x11::ExpectMenusShowAndOpen(x(), &frame(), {"&File", "&Enroll User", "&Match User"});
}

TEST_F(ExtendedDemoX11Test, ACaptureNoFingerComesToEndsAndSaysSo) {
  sensor({"pace", "--frame-ms", "15", "--delay-ms", "40", "--timeout-ms", "1000"});
  sensor({"nothing"});
  for (const char* item : {"&Polled", "&Callback"}) {
    SCOPED_TRACE(item);
    watcher().boxTexts.clear();
    watcher().Answer();
    x11::Choose(x(), &frame(), "&Enroll User", item);
    // Waits while the command runs, and ends once it is over and the box is answered.
    ASSERT_TRUE(WaitUntil([&] { return watcher().handlers.empty(); }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return frame().state() == CMainFrame::kIdle; }));
    EXPECT_EQ(watcher().boxTexts,
              std::vector<std::string>{"Error: No finger was placed on the sensor in time"});
    frame().Commands().Update();
    EXPECT_TRUE(frame().Commands().Action(kCmdEnrollPolled)->isEnabled());
    EXPECT_TRUE(frame().PromptBox()->toPlainText().isEmpty());
  }
  EXPECT_EQ(watcher().unexpected, std::vector<std::string>{});
}

}  // namespace
