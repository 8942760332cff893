// WhorlgateAPIDemo against the real server: its window offscreen, what its menus offer, the
// boxes it shows and what it draws of the image stream, with wgsensor saying what the person
// in front of the sensor presents.
#include <signal.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <memory>
#include <string>
#include <vector>

#include "demos/basic/image_state_wnd.h"
#include "demos/basic/main_window.h"
#include "demos/basic/resource_ids.h"
#include "platform/desktop/controls.h"
#include "tests/desktop/gui_test.h"
#include "tests/support/kit_fixture.h"

namespace {

using desktop::Answer;
using desktop::FindControl;
using gui_test::RunFor;
using gui_test::WaitUntil;

// Captures wait for a finger placed by the simulated person; a second is usual, allow plenty.
constexpr int kCaptureBudgetMs = 20000;
// The person streaming images puts the finger down for three seconds and lifts it for two.
constexpr int kFingerBudgetMs = 8000;
// The black frame the bitmap keeps around the image.
constexpr int kMargin = 8;

bool IsBlack(const QImage& picture, QPoint at) {
  return qGray(picture.pixel(at)) == 0;
}

bool IsWhite(const QImage& picture, QPoint at) {
  return qGray(picture.pixel(at)) == 255;
}

// The bitmap drawn with its top left corner at `origin`, `side` pixels a side: white before
// it, its black margin, a sensor image inside (not all black) and white after it, where the
// picture reaches that far.
bool BitmapAt(const QImage& picture, QPoint origin, int side) {
  const QPoint diagonal(1, 1);
  if (picture.rect().contains(origin - diagonal) && !IsWhite(picture, origin - diagonal)) {
    return false;
  }
  for (int k = 0; k < kMargin; ++k) {
    if (!IsBlack(picture, origin + k * diagonal)) return false;
  }
  const QPoint last = origin + (side - 1) * diagonal;
  if (picture.rect().contains(last) && !IsBlack(picture, last)) return false;
  if (picture.rect().contains(last + diagonal) && !IsWhite(picture, last + diagonal)) {
    return false;
  }
  const int middle = origin.y() + side / 2;
  for (int x = origin.x() + kMargin; x < origin.x() + side - kMargin; ++x) {
    if (picture.rect().contains(x, middle) && !IsBlack(picture, QPoint(x, middle))) return true;
  }
  return false;
}

// The box around every pixel darker than mid-grey.
QRect DarkArea(const QImage& picture) {
  QRect area;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (qGray(picture.pixel(x, y)) < 128) area |= QRect(x, y, 1, 1);
    }
  }
  return area;
}

class BasicDemoTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    if (HasFatalFailure()) return;
    gui_ = std::make_unique<gui_test::Gui>();
    frame_ = std::make_unique<CMainWindow>();
    frame_->show();
  }

  void TearDown() override {
    frame_.reset();
    gui_.reset();
    KitTest::TearDown();
  }

  CMainWindow& frame() { return *frame_; }
  gui_test::ScriptedModal& modal() { return gui_->modal(); }

  QAction* Action(int command) {
    frame_->Commands().Update();
    return frame_->Commands().Action(command);
  }
  bool Enabled(int command) { return Action(command)->isEnabled(); }
  bool Checked(int command) { return Action(command)->isChecked(); }
  // As the user chooses the item from its menu, which brings the items up to date first.
  void Command(int command) { Action(command)->trigger(); }

  // Set User ID, with the texts typed and OK clicked.
  void SetUser(const QString& userId, const QString& displayName = QString()) {
    modal().dialogs.push_back([=](QDialog& dialog) {
      FindControl<QLineEdit>(&dialog, kIdUserIdEdit)->setText(userId);
      FindControl<QLineEdit>(&dialog, kIdDisplayNameEdit)->setText(displayName);
      FindControl<QPushButton>(&dialog, desktop::kIdOk)->click();
    });
    Command(kCmdSetUserId);
  }

  // Runs a command whose last box is answered with OK, after any answers queued already;
  // the text of that box.
  std::string BoxOf(int command) {
    modal().answers.push_back(Answer::kOk);
    const size_t before = modal().messages.size();
    Command(command);
    EXPECT_TRUE(modal().answers.empty()) << "fewer boxes than answers";
    return modal().messages.size() > before ? modal().messages.back().text : std::string();
  }

  // The user IDs the User List dialog shows, in its order.
  std::vector<std::string> ListedUsers() {
    std::vector<std::string> users;
    modal().dialogs.push_back([&](QDialog& dialog) {
      auto* list = FindControl<QListWidget>(&dialog, kIdUserList);
      for (int i = 0; i < list->count(); ++i) users.push_back(list->item(i)->text().toStdString());
      FindControl<QPushButton>(&dialog, desktop::kIdOk)->click();
    });
    Command(kCmdListUsers);
    return users;
  }

  QImage Client() { return frame_->ClientArea()->grab().toImage(); }
  // The client area resized as the user would drag the frame's border.
  void ResizeClient(QSize size) {
    frame_->resize(size.width(),
                   frame_->menuWidget()->heightForWidth(size.width()) + size.height());
    ASSERT_TRUE(WaitUntil([&] { return frame_->ClientArea()->size() == size; }));
  }
  // Waits for the bitmap of `side` pixels at `origin` of the client area, the finger on.
  bool WaitForBitmap(QPoint origin, int side) {
    return WaitUntil([&] { return BitmapAt(Client(), origin, side); }, kFingerBudgetMs);
  }

 private:
  std::unique_ptr<gui_test::Gui> gui_;
  std::unique_ptr<CMainWindow> frame_;
};

TEST_F(BasicDemoTest, UserCommandsWaitForAUserIdAndTheDisplayNameDefaultsToIt) {
  for (int command : {kCmdEnroll, kCmdValidateId, kCmdDeleteUser, kCmdValidateFinger}) {
    EXPECT_FALSE(Enabled(command)) << command;
  }
  for (int command : {kCmdSetUserId, kCmdIdentify, kCmdListUsers, kCmdDemoStreaming}) {
    EXPECT_TRUE(Enabled(command)) << command;
  }

  // The edits start empty and take no more than the record's fields hold.
  modal().dialogs.push_back([](QDialog& dialog) {
    auto* userId = FindControl<QLineEdit>(&dialog, kIdUserIdEdit);
    auto* displayName = FindControl<QLineEdit>(&dialog, kIdDisplayNameEdit);
    EXPECT_TRUE(userId->text().isEmpty());
    EXPECT_TRUE(displayName->text().isEmpty());
    userId->setText(QString(30, 'u'));
    displayName->setText(QString(60, 'n'));
    EXPECT_EQ(displayName->text().size(), 51);
    displayName->clear();
    FindControl<QPushButton>(&dialog, desktop::kIdOk)->click();
  });
  Command(kCmdSetUserId);
  EXPECT_EQ(modal().dialogCaptions.back(), "Set User ID");
  EXPECT_EQ(frame().UserId(), std::string(23, 'u'));
  EXPECT_EQ(frame().DisplayName(), frame().UserId());
  for (int command : {kCmdEnroll, kCmdValidateId, kCmdDeleteUser}) {
    EXPECT_TRUE(Enabled(command)) << command;
  }
  EXPECT_FALSE(Enabled(kCmdValidateFinger)) << "no template is saved yet";

  SetUser("alice", "Alice Liddell");
  EXPECT_EQ(frame().UserId(), "alice");
  EXPECT_EQ(frame().DisplayName(), "Alice Liddell");
  // A name of characters beyond ASCII is cut at a character, inside its field.
  SetUser(QString(23, QChar(0x00E9)));
  EXPECT_EQ(frame().UserId().size(), 22u);
  EXPECT_EQ(QString::fromStdString(frame().UserId()), QString(11, QChar(0x00E9)));
}

TEST_F(BasicDemoTest, AnEnrollmentAnsweredNoMatchSavesTheTemplateForTheOtherCalls) {
  SetUser("alice");
  EXPECT_EQ(BoxOf(kCmdEnroll), "alice enrolled");
  EXPECT_TRUE(frame().TemplateSaved());
  EXPECT_TRUE(frame().isVisible()) << "the window comes back after the capture";
  EXPECT_EQ(modal().messages.back().caption, "WhorlgateAPIDemo");
  ASSERT_TRUE(Enabled(kCmdValidateFinger));
  EXPECT_EQ(BoxOf(kCmdValidateFinger), "alice Template matched");
  EXPECT_EQ(BoxOf(kCmdValidateId), "alice verified");
  EXPECT_EQ(BoxOf(kCmdIdentify), "alice found");

  // The same finger of the same user again: refused, and the saved template goes.
  EXPECT_EQ(BoxOf(kCmdEnroll), "Whorlgate returned WG_USER_ALREADY_ENROLLED");
  EXPECT_FALSE(frame().TemplateSaved());
  EXPECT_FALSE(Enabled(kCmdValidateFinger));
}

TEST_F(BasicDemoTest, AnEnrollmentAnsweredOkShowsItsNameAndSavesNothing) {
  // With the server gone the library reports a template size of 0 with WG_OK, so the
  // enrollment call itself becomes a template-size call that answers WG_OK.
  stopServer(SIGTERM);
  SetUser("bob");
  EXPECT_EQ(BoxOf(kCmdEnroll), "Whorlgate returned WG_OK");
  EXPECT_FALSE(frame().TemplateSaved());
  EXPECT_FALSE(Enabled(kCmdValidateFinger));
}

TEST_F(BasicDemoTest, FailuresShowTheDetailsAndOtherResultsTheirNames) {
  struct Case {
    int command;
    bool asksFirst;
    const char* box;
  };
  const Case cases[] = {
      // The server refuses a user it does not know with WG_FUNCTION_FAILED (-127).
      {kCmdValidateId, false, "No user with this user ID is enrolled."},
      {kCmdDeleteUser, true, "No user with this user ID is enrolled."},
      // Nobody is enrolled, so the finger matches no one.
      {kCmdIdentify, false, "Whorlgate returned WG_NO_MATCH"},
  };
  SetUser("nobody");
  for (const Case& c : cases) {
    if (c.asksFirst) modal().answers.push_back(Answer::kOk);
    EXPECT_EQ(BoxOf(c.command), c.box) << c.command;
  }
}

TEST_F(BasicDemoTest, UsersAreListedSortedAndDeletedOnlyAfterOk) {
  SetUser("bob");
  EXPECT_EQ(BoxOf(kCmdEnroll), "bob enrolled");
  SetUser("alice");
  EXPECT_EQ(BoxOf(kCmdEnroll), "alice enrolled");
  EXPECT_EQ(ListedUsers(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(frame().Context(), 0u) << "the list walks a context of its own";

  modal().answers.push_back(Answer::kCancel);
  Command(kCmdDeleteUser);
  const gui_test::ScriptedModal::Shown& question = modal().messages.back();
  EXPECT_EQ(question.text,
            "User ID = alice\n\nAre you sure you want to remove this user from the data store?");
  EXPECT_EQ(question.caption, "Whorlgate API Demo");
  EXPECT_EQ(question.buttons, desktop::MessageButtons::kOkCancel);
  EXPECT_TRUE(frame().TemplateSaved());
  EXPECT_EQ(ListedUsers().size(), 2u);

  modal().answers.push_back(Answer::kOk);
  EXPECT_EQ(BoxOf(kCmdDeleteUser), "alice deleted");
  EXPECT_FALSE(frame().TemplateSaved());
  EXPECT_EQ(ListedUsers(), std::vector<std::string>{"bob"});
}

TEST_F(BasicDemoTest, ImageCommandsFollowTheContextAndTheStream) {
  struct Step {
    int command;  // 0: the start
    bool initialize, open, close, terminate;
  };
  const Step steps[] = {
      {0, true, false, false, false},
      {kCmdInitialize, false, true, false, true},
      {kCmdOpenStream, false, false, true, false},
      {kCmdCloseStream, false, true, false, true},
      {kCmdTerminate, true, false, false, false},
  };
  for (const Step& step : steps) {
    if (step.command != 0) Command(step.command);
    EXPECT_EQ(Enabled(kCmdInitialize), step.initialize) << step.command;
    EXPECT_EQ(Enabled(kCmdOpenStream), step.open) << step.command;
    EXPECT_EQ(Enabled(kCmdCloseStream), step.close) << step.command;
    EXPECT_EQ(Enabled(kCmdTerminate), step.terminate) << step.command;
  }
  EXPECT_EQ(frame().Context(), 0u);
  EXPECT_TRUE(modal().messages.empty());
}

TEST_F(BasicDemoTest, NoFingerShowsCentredOnceASecondPassesWithoutAnImage) {
  Command(kCmdInitialize);
  Command(kCmdOpenStream);
  const QSize client = frame().ClientArea()->size();
  EXPECT_EQ(client.width(), 307) << "the size the window starts with";
  const QPoint centred((client.width() - 272) / 2, (client.height() - 272) / 2);
  ASSERT_TRUE(WaitForBitmap(centred, 272)) << "the 500 DPI bitmap, centred";
  EXPECT_FALSE(frame().NoFinger());

  QElapsedTimer sinceLastImage;
  sinceLastImage.start();
  sensor({"nothing"});
  ASSERT_TRUE(WaitUntil([&] { return frame().NoFinger(); }, 5000));
  EXPECT_GE(sinceLastImage.elapsed(), 600) << "one missed image is not yet no finger";
  RunFor(100);
  QImage picture = Client();
  EXPECT_TRUE(IsWhite(picture, centred)) << "the bitmap is gone";
  QRect text = DarkArea(picture);
  ASSERT_FALSE(text.isEmpty());
  EXPECT_LT(text.width(), picture.width() / 2);
  EXPECT_NEAR(text.center().x(), picture.width() / 2, 4);
  EXPECT_NEAR(text.center().y(), picture.height() / 2, 6);
}

TEST_F(BasicDemoTest, EachImageSizeHasItsBitmapSideAndWindowSize) {
  struct Size {
    int button;
    int side;
    int client;
  };
  const Size sizes[] = {
      {kIdSize250, 144, 308},
      {kIdSize375, 208, 308},
      {kIdSize1000, 528, 564},
      {kIdSize500, 272, 308},
  };
  Command(kCmdInitialize);
  Command(kCmdOpenStream);
  int current = kIdSize500;
  for (const Size& size : sizes) {
    modal().dialogs.push_back([&](QDialog& dialog) {
      EXPECT_TRUE(FindControl<QRadioButton>(&dialog, current)->isChecked());
      FindControl<QRadioButton>(&dialog, size.button)->click();
      FindControl<QPushButton>(&dialog, desktop::kIdOk)->click();
    });
    Command(kCmdSetImageSize);
    EXPECT_EQ(modal().dialogCaptions.back(), "Set Image Size");
    current = size.button;
    ASSERT_TRUE(WaitUntil([&] {
      return frame().ClientArea()->size() == QSize(size.client, size.client);
    })) << size.side;
    const int origin = (size.client - size.side) / 2;
    EXPECT_TRUE(WaitForBitmap(QPoint(origin, origin), size.side)) << size.side;
  }
  EXPECT_TRUE(modal().messages.empty());
}

TEST_F(BasicDemoTest, DemoStreamingShowsTheFingerAt1000DpiAndGoesBack) {
  Command(kCmdDemoStreaming);
  EXPECT_TRUE(Checked(kCmdDemoStreaming));
  EXPECT_NE(frame().Context(), 0u);
  EXPECT_TRUE(frame().StreamOpen());
  EXPECT_EQ(frame().ImageSize(), 3);
  ASSERT_TRUE(WaitUntil([&] { return frame().ClientArea()->size() == QSize(564, 564); }));
  EXPECT_TRUE(WaitForBitmap(QPoint(18, 18), 528));

  Command(kCmdShowImageState);
  CImageStateWnd* state = frame().ImageStateWindow();
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(Checked(kCmdShowImageState));
  EXPECT_EQ(state->objectName(), "1");
  EXPECT_EQ(state->pos(), QPoint(0, 0));
  EXPECT_EQ(state->width(), frame().frameGeometry().width() * 2 / 3);
  EXPECT_TRUE(WaitUntil(
      [&] { return state->FingerPresentText() == "Finger Present = 16384" && !frame().NoFinger(); },
      kFingerBudgetMs));
  EXPECT_TRUE(state->ImageStableText().contains(
      QRegularExpression("^Image Stable = ([0-9]|[12][0-9]|3[01])$")))
      << state->ImageStableText().toStdString();
  RunFor(100);
  EXPECT_TRUE(
      frame().grab().toImage().save(QString::fromUtf8(WG_ARTIFACT_DIR "/whorlgate-api-demo.png")));

  Command(kCmdShowImageState);
  EXPECT_TRUE(state->isHidden());
  EXPECT_FALSE(Checked(kCmdShowImageState));
  // A client area that cannot hold the bitmap has it at (20, 20), however it falls short.
  for (QSize cramped : {QSize(400, 400), QSize(600, 400)}) {
    ResizeClient(cramped);
    EXPECT_TRUE(WaitForBitmap(QPoint(20, 20), 528)) << cramped.width() << "x" << cramped.height();
  }

  Command(kCmdShowImageState);
  sensor({"nothing"});
  EXPECT_TRUE(WaitUntil([&] { return state->FingerPresentText() == "Finger Present = 0"; }));

  Command(kCmdDemoStreaming);
  EXPECT_FALSE(Checked(kCmdDemoStreaming));
  EXPECT_EQ(frame().Context(), 0u);
  EXPECT_FALSE(frame().StreamOpen());
  EXPECT_EQ(frame().ImageSize(), 2);
  EXPECT_TRUE(WaitUntil([&] { return frame().ClientArea()->size() == QSize(308, 308); }));
  EXPECT_TRUE(modal().messages.empty());
}

}  // namespace
