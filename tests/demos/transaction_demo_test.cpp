// WGHighPerformanceAPIDemo on the offscreen platform, in this process, against the real server
// and its simulated sensor: every command as a person would run it from the menu.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "demos/transaction/db_admin_dlg.h"
#include "demos/transaction/main_frame.h"
#include "demos/transaction/resource.h"
#include "demos/transaction/user_id_dlg.h"
#include "platform/desktop/controls.h"
#include "tests/desktop/gui_test.h"
#include "tests/support/kit_fixture.h"

namespace {

using desktop::Answer;
using desktop::FindControl;

class TransactionDemoTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    frame_ = std::make_unique<CMainFrame>();
    frame_->show();
    gui_test::RunFor(20);
  }
  void TearDown() override {
    frame_.reset();
    KitTest::TearDown();
  }

  // Runs a menu command to its end, as a click on the item does.
  void run(int command) { frame_->Commands().Action(command)->trigger(); }

  // The next User Identification dialog takes `name` (and the finger's button) and OK.
  void answerUserDialog(const std::string& name, int fingerButton = 0) {
    modal().dialogs.push_back([name, fingerButton](QDialog& dialog) {
      FindControl<QLineEdit>(&dialog, kIdNameEdit)->setText(QString::fromStdString(name));
      if (fingerButton) FindControl<QRadioButton>(&dialog, fingerButton)->click();
      FindControl<QPushButton>(&dialog, desktop::kIdOk)->click();
    });
  }
  // Runs `command` and returns the texts of the boxes it showed.
  std::vector<std::string> boxesOf(int command, size_t boxes = 1) {
    modal().messages.clear();
    for (size_t i = 0; i < boxes; ++i) modal().answers.push_back(Answer::kOk);
    run(command);
    std::vector<std::string> texts;
    for (const auto& shown : modal().messages) texts.push_back(shown.text);
    return texts;
  }
  std::vector<std::string> enroll(const std::string& name, int command = kCmdEnrollPolled) {
    answerUserDialog(name);
    return boxesOf(command);
  }
  std::string title() const { return frame_->windowTitle().toStdString(); }
  gui_test::ScriptedModal& modal() { return gui_.modal(); }

  gui_test::Gui gui_;
  std::unique_ptr<CMainFrame> frame_;
};

using Texts = std::vector<std::string>;

TEST_F(TransactionDemoTest, PolledAndCallbackEnrollmentsFillTheBarAndSucceed) {
  // The server drops a frame's picture while the client's pipe still holds an event; a polled
  // demo slowed down by a loaded machine could then see no picture of a view at all. Slower
  // frames give it time to take its events between them.
  sensor({"pace", "--frame-ms", "150"});
  int barAtResult = -1;
  modal().onMessage = [&](const desktop::MessageRequest&) { barAtResult = frame_->Progress()->value(); };
  // Midway through the views: every transaction command is greyed, the rest stays available,
  // and the window shows the finger, the server's texts and the progress.
  bool seenMidway = false;
  QTimer midway;
  QObject::connect(&midway, &QTimer::timeout, [&] {
    if (seenMidway || frame_->Progress()->value() < 2 || !frame_->Fingerprint()->imagePresent()) {
      return;
    }
    seenMidway = true;
    frame_->Commands().Update();
    EXPECT_FALSE(frame_->Commands().Action(kCmdIdentifyPolled)->isEnabled());
    EXPECT_FALSE(frame_->Commands().Action(kCmdUserAdmin)->isEnabled());
    EXPECT_TRUE(frame_->Commands().Action(kCmdAppAbout)->isEnabled());
    EXPECT_EQ(title(), "WhorlgateHiPerformanceAPIDemo - Polled Enroll");
    EXPECT_FALSE(frame_->PromptBox()->toPlainText().isEmpty());
    frame_->grab().save(QStringLiteral(WG_ARTIFACT_DIR "/transaction_demo_enrolling.png"));
  });
  midway.start(10);

  EXPECT_EQ(enroll("alice"), Texts{"alice\nEnroll successful"});
  midway.stop();
  EXPECT_TRUE(seenMidway);
  EXPECT_EQ(barAtResult, 5);
  EXPECT_EQ(frame_->Progress()->value(), 0);
  EXPECT_EQ(title(), "WhorlgateHiPerformanceAPIDemo");
  frame_->Commands().Update();
  EXPECT_TRUE(frame_->Commands().Action(kCmdIdentifyPolled)->isEnabled());
  // The display is cleared once the transaction is over.
  EXPECT_TRUE(frame_->StatusBox()->toPlainText().isEmpty());
  EXPECT_FALSE(frame_->Fingerprint()->imagePresent());

  barAtResult = -1;
  answerUserDialog("bob", 1004);
  EXPECT_EQ(boxesOf(kCmdEnrollCallback), Texts{"bob\nEnroll successful"});
  EXPECT_EQ(barAtResult, 5);

  // The same finger again is refused by the server.
  sensor({"finger", "alice/7"});
  EXPECT_EQ(enroll("carol", kCmdEnrollCallback), Texts{"Enroll failed"});
}

TEST_F(TransactionDemoTest, ValidateIdGrantsTheEnrolledUserAndAsksAboutAnUnknownOne) {
  ASSERT_EQ(enroll("alice"), Texts{"alice\nEnroll successful"});
  // Refused before any capture: no result box follows, and the running title stays.
  answerUserDialog("nobody");
  EXPECT_EQ(boxesOf(kCmdValidateCallback),
            Texts{"The specified User ID \"nobody\" does not exist in the database, please try again."});
  EXPECT_EQ(title(), "WhorlgateHiPerformanceAPIDemo - Callback ValidateId");

  answerUserDialog("alice");
  EXPECT_EQ(boxesOf(kCmdValidatePolled), Texts{"alice Validated - Access Granted "});
  EXPECT_EQ(title(), "WhorlgateHiPerformanceAPIDemo");

  sensor({"finger", "mallory/4"});
  answerUserDialog("alice");
  EXPECT_EQ(boxesOf(kCmdValidateCallback), Texts{"No User - Access Denied"});
}

TEST_F(TransactionDemoTest, VerifyAndIdentifyFindTheEnrolledFinger) {
  EXPECT_EQ(boxesOf(kCmdVerifyPolled), Texts{"You must enroll before attempting a match"});
  EXPECT_EQ(title(), "WhorlgateHiPerformanceAPIDemo - Polled Verify Template");

  ASSERT_EQ(enroll("alice"), Texts{"alice\nEnroll successful"});
  EXPECT_EQ(boxesOf(kCmdVerifyPolled), Texts{"User Validated - Access Granted "});
  EXPECT_EQ(boxesOf(kCmdVerifyReducedCallback), Texts{"User Validated - Access Granted "});
  EXPECT_EQ(boxesOf(kCmdVerifyReducedPolled), Texts{"User Validated - Access Granted "});
  EXPECT_EQ(boxesOf(kCmdIdentifyPolled), Texts{"alice Validated - Access Granted "});
  EXPECT_EQ(boxesOf(kCmdIdentifyCallback), Texts{"alice Validated - Access Granted "});

  sensor({"finger", "mallory/4"});
  EXPECT_EQ(boxesOf(kCmdVerifyCallback), Texts{"No User - Access Denied"});
  EXPECT_EQ(boxesOf(kCmdIdentifyPolled), Texts{"No User - Access Denied"});
}

TEST_F(TransactionDemoTest, AFailedFirstEnrollmentStillGivesVerifyATemplateToSend) {
  ASSERT_EQ(enroll("alice"), Texts{"alice\nEnroll successful"});
  // A fresh window whose first enrollment fails: the server refuses the finger already enrolled.
  frame_ = std::make_unique<CMainFrame>();
  frame_->show();
  sensor({"finger", "alice/7"});
  ASSERT_EQ(enroll("carol"), Texts{"Enroll failed"});
  // Verify goes ahead with what the enrollment left, which the library refuses to send.
  Texts shown = boxesOf(kCmdVerifyPolled);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0], "You must enroll before attempting a match");
  EXPECT_EQ(title(), "WhorlgateHiPerformanceAPIDemo");
}

TEST_F(TransactionDemoTest, ALongNameIsCutAndTheAdminDialogListsAndDeletesUsers) {
  ASSERT_EQ(enroll("abcdefghijklmnopqrstuvwxyz0123"), Texts{"abcdefghijklmnopqrstuvwx\nEnroll successful"});
  sensor({"finger", "bob/2"});
  ASSERT_EQ(enroll("bob"), Texts{"bob\nEnroll successful"});

  std::vector<std::string> listed;
  modal().dialogs.push_back([&](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Database Administration");
    auto* list = FindControl<QListWidget>(&dialog, kIdUserList);
    for (int i = 0; i < list->count(); ++i) listed.push_back(list->item(i)->text().toStdString());
    EXPECT_EQ(list->currentRow(), 0);
    FindControl<QPushButton>(&dialog, kIdDeleteUser)->click();
    // The deletion leaves nobody selected, and without a selection the button does nothing.
    EXPECT_TRUE(list->selectedItems().isEmpty());
    FindControl<QPushButton>(&dialog, kIdDeleteUser)->click();
    EXPECT_EQ(list->count(), 1);
    FindControl<QPushButton>(&dialog, desktop::kIdOk)->click();
  });
  run(kCmdUserAdmin);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(listed[1], "bob");

  // The deleted user is gone from the server; the other one stays.
  uint32_t users = 0;
  ASSERT_EQ(WhorlgateGetNumberUsers(&users), WG_OK);
  EXPECT_EQ(users, 1u);
  answerUserDialog("bob");
  EXPECT_EQ(boxesOf(kCmdValidatePolled), Texts{"bob Validated - Access Granted "});
}

TEST_F(TransactionDemoTest, TheUserDialogRefusesABlankNameAndCancelChangesNothing) {
  modal().dialogs.push_back([](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "User Identification");
    // Enroll mode: ten finger buttons over the hands, finger 7 chosen.
    EXPECT_TRUE(FindControl<QRadioButton>(&dialog, 1009)->isChecked());
    EXPECT_EQ(static_cast<UserIdDlg&>(dialog).finger(), 7);
    FindControl<QRadioButton>(&dialog, 1010)->click();
    EXPECT_EQ(static_cast<UserIdDlg&>(dialog).finger(), 10);
    dialog.grab().save(QStringLiteral(WG_ARTIFACT_DIR "/transaction_demo_user_dialog.png"));
    FindControl<QPushButton>(&dialog, desktop::kIdOk)->click();
    EXPECT_TRUE(dialog.isVisible() || dialog.result() == QDialog::Rejected);
    FindControl<QPushButton>(&dialog, desktop::kIdCancel)->click();
  });
  modal().answers.push_back(Answer::kOk);
  frame_->StatusBox()->setPlainText(QStringLiteral("as it was"));
  run(kCmdEnrollPolled);
  ASSERT_EQ(modal().messages.size(), 1u);
  EXPECT_EQ(modal().messages[0].text, "Name cannot be blank");
  EXPECT_EQ(title(), "WhorlgateHiPerformanceAPIDemo");
  EXPECT_EQ(frame_->StatusBox()->toPlainText(), "as it was");

  // ID mode shows no finger buttons.
  UserIdDlg idMode(frame_.get(), UserIdDlg::Mode::kId);
  idMode.show();
  EXPECT_FALSE(FindControl<QRadioButton>(&idMode, 1004)->isVisible());
  EXPECT_FALSE(FindControl<QWidget>(&idMode, kIdMarkFingerLabel)->isVisible());
}

TEST_F(TransactionDemoTest, ClosingTheWindowDuringAnEnrollmentCancelsIt) {
  sensor({"nothing"});
  answerUserDialog("alice");
  modal().answers.push_back(Answer::kOk);
  QTimer::singleShot(600, frame_.get(), [this] { frame_->close(); });
  run(kCmdEnrollPolled);
  ASSERT_EQ(modal().messages.size(), 1u);
  EXPECT_EQ(modal().messages[0].text, "Transaction Cancelled by user");
  EXPECT_FALSE(frame_->isVisible());
  EXPECT_EQ(title(), "WhorlgateHiPerformanceAPIDemo - Polled Enroll");
  // The transaction is gone: the sensor takes the next one at once.
  uint32_t next = WGBeginIdentify(nullptr, 0, nullptr);
  EXPECT_NE(next, 0u);
  WGAbortTransaction(next);
}

}  // namespace
