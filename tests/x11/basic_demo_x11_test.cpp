// WhorlgateAPIDemo in a real X server under a real window manager, against the real server:
// where its window stands, its menus and its dialogs as a person sees them.
#include <string>
#include <vector>

#include "demos/basic/image_state_wnd.h"
#include "demos/basic/main_window.h"
#include "tests/x11/x11_fixture.h"

namespace {

using gui_test::WaitUntil;

using BasicDemoX11Test = x11::FrameTest<CMainWindow>;

TEST_F(BasicDemoX11Test, TheFrameStandsAt50By50AndEveryMenuShowsAndOpens) {
  // The window manager places the frame after it is shown, so the position is polled for up to 3
  // seconds rather than read once.
  EXPECT_TRUE(
      WaitUntil([&] { return x11::OuterFrame(&frame()).topLeft() == QPoint(50, 50); }, 3000))
      << "the frame is at " << x11::OuterFrame(&frame()).x() << ","
      << x11::OuterFrame(&frame()).y();
  EXPECT_EQ(frame().ClientArea()->width(), 307);
  x11::ExpectMenusShowAndOpen(x(), &frame(), {"&File", "Whorl&gate", "&Image API", "&Help"});
}

TEST_F(BasicDemoX11Test, StreamingFromTheMenusShowsTheFingerAt1000DpiAndItsState) {
  x11::Choose(x(), &frame(), "Whorl&gate", "&Demo Image Streaming");
  // Streaming resizes the client area to 564 by 564; the state window is opened only after that.
  ASSERT_TRUE(WaitUntil([&] { return frame().ClientArea()->size() == QSize(564, 564); }));
  x11::Choose(x(), &frame(), "&Image API", "&Show Image State");
  ASSERT_TRUE(WaitUntil([&] { return frame().ImageStateWindow() != nullptr; }));
  // Waits up to 8 seconds until the state window's text and the frame's finger flag both report a
  // finger.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return frame().ImageStateWindow()->FingerPresentText() == "Finger Present = 16384" &&
               !frame().NoFinger();
      },
      8000));
  // The screenshot is saved as an artifact, and the watcher must have recorded nothing unexpected
  // during streaming.
  x11::GrabScreen(x11::OuterFrame(&frame()))
      .save(QStringLiteral(WG_ARTIFACT_DIR "/basic_demo_x11_streaming.png"));
  EXPECT_EQ(watcher().unexpected, std::vector<std::string>{});
}

TEST_F(BasicDemoX11Test, EveryDialogShowsItsTextsWhole) {
  // Each entry names a menu, its item, and the caption of the dialog that item opens.
  x11::ExpectDialogsWhole(x(), watcher(), &frame(),
                          {{"Whorl&gate", "Set User ID", "Set User ID"},
                           {"Whorl&gate", "&List Users", "User List"},
                           {"&Image API", "S&et Image Size", "Set Image Size"},
                           {"&Help", "&About WhorlgateAPIDemo...", "About WhorlgateAPIDemo"}});
}

}  // namespace
