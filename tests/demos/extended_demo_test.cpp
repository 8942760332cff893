// WGServicesAPIDemo's real frame offscreen, acquiring from the real WGServer, whose simulated
// user wgsensor directs; templates are built and matched in this process.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "demos/extended/main_frame.h"
#include "demos/extended/resource.h"
#include "tests/desktop/gui_test.h"
#include "tests/support/kit_fixture.h"

namespace {

constexpr int kAcquireCommands[] = {kCmdEnrollPolled,       kCmdEnrollCallback,
                                    kCmdMatchPolled,        kCmdMatchCallback,
                                    kCmdMatchReducedPolled, kCmdMatchReducedCallback};
constexpr int kMatchCommands[] = {kCmdMatchPolled, kCmdMatchCallback, kCmdMatchReducedPolled,
                                  kCmdMatchReducedCallback};

class ExtendedDemoTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    // Every box is answered; each test checks the exact list of what was shown.
    gui_.modal().answers.assign(50, desktop::Answer::kOk);
    frame_ = std::make_unique<CMainFrame>();
    frame_->show();
  }

  void TearDown() override {
    frame_.reset();
    KitTest::TearDown();
  }

  CMainFrame& frame() { return *frame_; }
  void Run(int command) { frame_->Commands().Action(command)->trigger(); }
  void Present(const std::string& finger) { sensor({"finger", finger}); }

  std::vector<std::string> Shown() {
    std::vector<std::string> texts;
    for (const auto& shown : gui_.modal().messages) {
      EXPECT_EQ(shown.caption, "WGServicesAPIDemo") << shown.text;
      texts.push_back(shown.text);
    }
    gui_.modal().messages.clear();
    return texts;
  }

  // Runs a match command and returns its boxes. The person presenting the enrolled finger tries
  // up to three times, as with a real sensor: each try is a fresh impression, and the small
  // template misses a few good ones. Another finger gets one try and must never match.
  std::vector<std::string> MatchBoxes(int command, bool enrolledFinger) {
    std::vector<std::string> shown;
    for (int attempt = 0; attempt < (enrolledFinger ? 3 : 1); ++attempt) {
      Run(command);
      shown = Shown();
      if (shown != std::vector<std::string>{"Templates failed to match"}) break;
    }
    return shown;
  }

  void Enroll(const std::string& finger, int command = kCmdEnrollPolled) {
    Present(finger);
    Run(command);
    ASSERT_EQ(Shown(), std::vector<std::string>{"Enroll complete"}) << finger;
  }

  // Idle, every command enabled, and nothing left on the display.
  void ExpectIdle() {
    EXPECT_EQ(frame().state(), CMainFrame::kIdle);
    for (int command : kAcquireCommands) {
      EXPECT_TRUE(frame().Commands().Action(command)->isEnabled()) << command;
    }
    gui_test::RunFor(50);
    EXPECT_TRUE(frame().StatusBox()->toPlainText().isEmpty());
    EXPECT_TRUE(frame().PromptBox()->toPlainText().isEmpty());
    EXPECT_FALSE(frame().Fingerprint()->imagePresent());
  }

  std::string Title() const { return frame_->windowTitle().toStdString(); }

 private:
  gui_test::Gui gui_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(ExtendedDemoTest, FrameIsFixedAtItsSizeWithThePanelInTheClientArea) {
  EXPECT_EQ(Title(), "WGServicesAPIDemo");
  EXPECT_EQ(frame().frameGeometry().size(), QSize(331, 331));
  QWidget* client = frame().centralWidget();
  EXPECT_EQ(frame().Fingerprint()->geometry(), QRect(0, 0, 130, 130));
  EXPECT_EQ(frame().StatusBox()->geometry(), QRect(131, 0, client->width() - 131, 130));
  EXPECT_EQ(frame().PromptBox()->geometry(),
            QRect(0, 131, client->width(), client->height() - 131));
  EXPECT_EQ(frame().minimumSize(), frame().maximumSize());
}

TEST_F(ExtendedDemoTest, MatchBeforeAnyEnrollmentAsksForOneAndAcquiresNothing) {
  // Nothing on the sensor: an acquisition begun by mistake would never end.
  sensor({"nothing"});
  for (int command : kMatchCommands) {
    Run(command);
    EXPECT_EQ(Shown(), std::vector<std::string>{"You must enroll before attempting a match"})
        << command;
    EXPECT_EQ(frame().state(), CMainFrame::kIdle);
  }
  EXPECT_FALSE(frame().HasReferenceTemplate());
  // The library has no acquisition open for this process.
  uint32_t acquisition = WGBeginAcquireImage(nullptr, 0, 0, nullptr);
  EXPECT_NE(acquisition, 0u);
  WGAbortTransaction(acquisition);
}

TEST_F(ExtendedDemoTest, EveryMatchTellsTheEnrolledFingerFromAnother) {
  Enroll("alice/1");
  EXPECT_EQ(Title(), "WhorlgateExtendedAPIDemo - Polled Enroll");
  ExpectIdle();
  struct Case {
    int command;
    const char* title;
  };
  const Case cases[] = {
      {kCmdMatchPolled, "WhorlgateExtendedAPIDemo - Polled Match"},
      {kCmdMatchCallback, "WhorlgateExtendedAPIDemo - Callback Match"},
      {kCmdMatchReducedPolled, "WhorlgateExtendedAPIDemo - Polled Match"},
      {kCmdMatchReducedCallback, "WhorlgateExtendedAPIDemo - Callback Match"},
  };
  for (const Case& c : cases) {
    for (auto [finger, verdict] : {std::pair{"alice/1", "Templates matched"},
                                   std::pair{"bob/2", "Templates failed to match"}}) {
      Present(finger);
      // A callback match with the library's template size warns of nothing.
      EXPECT_EQ(MatchBoxes(c.command, finger == std::string("alice/1")),
                std::vector<std::string>{verdict})
          << c.command << " " << finger;
      EXPECT_EQ(Title(), c.title);
      ExpectIdle();
    }
  }
}

TEST_F(ExtendedDemoTest, CallbackEnrollReplacesTheReferenceAndGreysTheCommandsWhileItRuns) {
  Enroll("alice/1");
  Present("bob/2");
  // Frames at the sensor's usual pace keep the picture up for a few passes of the wait loop.
  sensor({"pace", "--frame-ms", "66", "--delay-ms", "40", "--timeout-ms", "15000"});
  // Looks at the frame while the acquisition shows its first image.
  std::vector<int> enabledWhileRunning;
  CMainFrame::State stateWhileRunning = CMainFrame::kIdle;
  std::string titleWhileRunning;
  bool pictured = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (pictured || !frame().Fingerprint()->imagePresent()) return;
    pictured = true;
    stateWhileRunning = frame().state();
    titleWhileRunning = Title();
    for (int command : kAcquireCommands) {
      if (frame().Commands().Action(command)->isEnabled()) enabledWhileRunning.push_back(command);
    }
    QImage picture = frame().grab().toImage();
    EXPECT_TRUE(picture.save(QString::fromUtf8(WG_ARTIFACT_DIR "/wgservicesapidemo.png")));
  });
  watch.start(10);
  Run(kCmdEnrollCallback);
  watch.stop();
  EXPECT_EQ(Shown(), std::vector<std::string>{"Enroll complete"});
  ASSERT_TRUE(pictured) << "no image was shown during the acquisition";
  EXPECT_EQ(stateWhileRunning, CMainFrame::kCallbackEnroll);
  EXPECT_EQ(titleWhileRunning, "WhorlgateExtendedAPIDemo - Callback Enroll");
  EXPECT_TRUE(enabledWhileRunning.empty());
  ExpectIdle();

  for (auto [finger, verdict] : {std::pair{"bob/2", "Templates matched"},
                                 std::pair{"alice/1", "Templates failed to match"}}) {
    Present(finger);
    EXPECT_EQ(MatchBoxes(kCmdMatchPolled, finger == std::string("bob/2")),
              std::vector<std::string>{verdict})
        << finger;
  }
}

TEST_F(ExtendedDemoTest, AFailedStartSaysSoAndGivesTheCommandsBack) {
  Enroll("alice/1");
  stopServer(SIGKILL);
  // The polled routine and both callback routines; the library takes a few seconds each to
  // give up on the server.
  for (int command : {kCmdMatchReducedPolled, kCmdEnrollCallback, kCmdMatchCallback}) {
    Run(command);
    EXPECT_EQ(Shown(), std::vector<std::string>{"Error: Unable to start acquire image"}) << command;
    ExpectIdle();
  }
  EXPECT_TRUE(frame().HasReferenceTemplate());
}

TEST_F(ExtendedDemoTest, ATimedOutAcquisitionEndsTheCommandSayingWhy) {
  Enroll("alice/1");
  sensor({"pace", "--frame-ms", "15", "--delay-ms", "40", "--timeout-ms", "1000"});
  sensor({"nothing"});
  for (int command : {kCmdEnrollPolled, kCmdMatchCallback}) {
    Run(command);
    EXPECT_EQ(Shown(),
              std::vector<std::string>{"Error: No finger was placed on the sensor in time"})
        << command;
    ExpectIdle();
  }
  // The library let go of the acquisition, and the earlier reference still stands.
  Present("alice/1");
  EXPECT_EQ(MatchBoxes(kCmdMatchReducedCallback, true), std::vector<std::string>{"Templates matched"});
}

TEST_F(ExtendedDemoTest, ClosingWhileAMatchWaitsAbortsTheAcquisition) {
  for (int command : {kCmdMatchCallback, kCmdMatchPolled}) {
    Enroll("alice/1");
    sensor({"nothing"});
    QTimer::singleShot(300, &frame(), [this] { frame().close(); });
    QElapsedTimer clock;
    clock.start();
    Run(command);
    // The server would give up only after 15 s.
    EXPECT_LT(clock.elapsed(), 5000) << command;
    EXPECT_EQ(Shown(), std::vector<std::string>{"Operation cancelled by user"}) << command;
    EXPECT_EQ(frame().state(), CMainFrame::kIdle);
    EXPECT_FALSE(frame().isVisible());
    // The acquisition is gone from the library: a new one may begin.
    uint32_t acquisition = WGBeginAcquireImage(nullptr, 0, 0, nullptr);
    EXPECT_NE(acquisition, 0u) << command;
    WGAbortTransaction(acquisition);
    frame().show();
  }
}

}  // namespace
