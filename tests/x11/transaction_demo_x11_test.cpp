// WGHighPerformanceAPIDemo in a real X server under a real window manager, against the real
// server: the frame as the window manager shows it, every menu, every dialog, and the users'
// list worked with the mouse and the keyboard.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstring>
#include <string>
#include <vector>

#include "demos/transaction/main_frame.h"
#include "demos/transaction/resource.h"
#include "platform/desktop/controls.h"
#include "tests/x11/x11_fixture.h"

namespace {

using desktop::FindControl;
using gui_test::WaitUntil;

using TransactionDemoX11Test = x11::FrameTest<CMainFrame>;

// Enrolls `name` with the blocking call, the finger the simulated person presents for it.
void EnrollUser(const char* name, int16_t finger) {
  WGUserRecord user{};
  user.uiRecordSize = WG_USER_RECORD_SIZE;
  strncpy(user.szUserID, name, sizeof user.szUserID - 1);
  std::vector<uint8_t> record(WGGetReferenceTemplateSize());
  int16_t length = 0;
  WGResult result = WhorlgateEnroll(&user, finger, record.data(),
                                    static_cast<int16_t>(record.size()), &length, nullptr);
  ASSERT_TRUE(result == WG_OK || result == WG_NO_MATCH) << name << ": " << result;
}

TEST_F(TransactionDemoX11Test, TheWholeFrameIs500By331CentredAndEveryMenuShowsAndOpens) {
  x11::ExpectFrameCentred(&frame(), QSize(500, 331));
  // The display fills the client area below the menus, however many rows they take.
  const QWidget* client = frame().centralWidget();
  EXPECT_EQ(frame().PromptBox()->geometry().bottomRight(),
            QPoint(client->width() - 1, client->height() - 1));
  EXPECT_EQ(frame().StatusBox()->geometry().right(), client->width() - 1);

  x11::ExpectMenusShowAndOpen(x(), &frame(),
                              {"&File", "&Enroll User", "&Validate User ID", "Verify &Template",
                               "&Identify User", "&Database", "&Help"});
}

TEST_F(TransactionDemoX11Test, EveryDialogShowsItsTextsWhole) {
  x11::ExpectDialogsWhole(
      x(), watcher(), &frame(),
      {{"&Enroll User", "&Polled", "User Identification"},
       {"&Validate User ID", "&Polled", "User Identification"},
       {"&Database", "&User Admin", "Database Administration"},
       {"&Help", "&About WGHighPerformanceAPIDemo...", "About WGHighPerformanceAPIDemo"}});
}

TEST_F(TransactionDemoX11Test, AnEnrollmentTypedAndClickedShowsTheFingerAndTheProgress) {
  // Slower frames, so that the picture is taken while a view is on the sensor.
  sensor({"pace", "--frame-ms", "150"});
  watcher().handlers.push_back([this](QWidget* dialog) {
    x().Type("alice");
    ASSERT_TRUE(WaitUntil([&] {
      return FindControl<QLineEdit>(dialog, kIdNameEdit)->text() == QStringLiteral("alice");
    }));
    x().Click(FindControl<QPushButton>(dialog, desktop::kIdOk));
  });
  watcher().Answer();
  // Midway through the views the screen shows the finger, the texts and the progress.
  bool pictured = false;
  QTimer midway;
  QObject::connect(&midway, &QTimer::timeout, [&] {
    if (pictured || frame().Progress()->value() < 2 || !frame().Fingerprint()->imagePresent()) {
      return;
    }
    pictured = true;
    EXPECT_FALSE(frame().PromptBox()->toPlainText().isEmpty());
    x11::GrabScreen(x11::OuterFrame(&frame()))
        .save(QStringLiteral(WG_ARTIFACT_DIR "/transaction_demo_x11_enrolling.png"));
  });
  midway.start(20);
  x11::Choose(x(), &frame(), "&Enroll User", "&Polled");
  EXPECT_TRUE(WaitUntil([&] { return watcher().handlers.empty(); }, 60000));
  EXPECT_TRUE(pictured);
  EXPECT_EQ(watcher().boxTexts, std::vector<std::string>{"alice\nEnroll successful"});
  EXPECT_EQ(watcher().unexpected, std::vector<std::string>{});
}

TEST_F(TransactionDemoX11Test, DeleteUserRemovesOnlyTheUserThatWasSelected) {
  EnrollUser("u1", 1);
  EnrollUser("u2", 2);
  EnrollUser("u3", 3);
  std::vector<QString> listed;
  watcher().handlers.push_back([&](QWidget* dialog) {
    auto* users = FindControl<QListWidget>(dialog, kIdUserList);
    auto* remove = FindControl<QPushButton>(dialog, kIdDeleteUser);
    ASSERT_EQ(users->count(), 3);
    EXPECT_EQ(users->currentItem()->text(), "u1");
    x().Click(remove);
    ASSERT_TRUE(WaitUntil([&] { return users->count() == 2; }));
    // A second click, and Enter on the button that still has the focus: nobody is selected.
    x().Click(remove);
    x().Key("Return");
    ASSERT_TRUE(x11::SyncInput(x(), users));
    for (int i = 0; i < users->count(); ++i) listed.push_back(users->item(i)->text());
    x().Click(FindControl<QPushButton>(dialog, desktop::kIdOk));
  });
  x11::Choose(x(), &frame(), "&Database", "&User Admin");
  ASSERT_TRUE(
      WaitUntil([&] { return watcher().handlers.empty() && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(listed, (std::vector<QString>{"u2", "u3"}));
  uint32_t users = 0;
  ASSERT_EQ(WhorlgateGetNumberUsers(&users), WG_OK);
  EXPECT_EQ(users, 2u);
  EXPECT_EQ(watcher().unexpected, std::vector<std::string>{});
}

}  // namespace
