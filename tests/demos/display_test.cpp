// The demos' display layer: the texts, and what each program's rules make of event messages,
// shown on real widgets offscreen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "demos/common/callback_target.h"
#include "demos/common/display_panel.h"
#include "demos/common/prompt_texts.h"
#include "demos/common/transaction_display.h"
#include "tests/desktop/gui_test.h"
#include "whorlgate.h"

namespace {

using demo::TextStyle;

// Each case pairs a program's text style and a prompt or status code with the exact text expected.
// The same code can read differently per program: status 1 is "Finger removed" in the transaction
// demo but "Invalid Message" in the extended demo. Unknown codes such as 4 or 0xFFFF fall back to
// each program's own invalid text.
TEST(DemoTexts, PromptsAndStatusesInEachProgramsWords) {
  struct Case {
    TextStyle style;
    bool prompt;
    uint16_t code;
    const char* text;
  };
  // An expected "" means that program blanks the status for that code rather than naming it
  // invalid, as with 12 in the transaction demo and 24 in the extended demo.
  const Case cases[] = {
      {TextStyle::kTransactionDemo, true, 0, "Please Lift and Replace this finger on the Whorlgate Sensor"},
      {TextStyle::kExtendedDemo, true, 3, "Please Lift and Center this finger on the Whorlgate Sensor"},
      {TextStyle::kCaptureTool, true, 2, "Please place a finger on the Whorlgate sensor."},
      {TextStyle::kTransactionDemo, true, 4, "Invalid Prompt"},
      {TextStyle::kExtendedDemo, true, 0xFFFF, "Invalid Prompt"},
      {TextStyle::kCaptureTool, true, 4, "ERROR - Invalid prompt."},
      {TextStyle::kTransactionDemo, false, 1, "Finger removed"},
      {TextStyle::kExtendedDemo, false, 1, "Invalid Message"},
      {TextStyle::kCaptureTool, false, 1, "Finger removed."},
      {TextStyle::kTransactionDemo, false, 12, ""},
      {TextStyle::kExtendedDemo, false, 24, ""},
      {TextStyle::kTransactionDemo, false, 25, "Enroll Failed"},
      {TextStyle::kCaptureTool, false, 25, "Enroll failed."},
      {TextStyle::kTransactionDemo, false, 26, "Invalid Message"},
      {TextStyle::kCaptureTool, false, 26, "Invalid message."},
      {TextStyle::kCaptureTool, false, 6, "Thank you."},
      {TextStyle::kTransactionDemo, false, 19, "Identifying user from database"},
  };
  for (const Case& c : cases) {
    // One style and code are looked up in the prompt table or the status table, as the case's
    // prompt field chooses.
    const char* text = c.prompt ? demo::PromptText(c.style, c.code) : demo::StatusText(c.style, c.code);
    // The streamed label names the failing case, since EXPECT_STREQ alone shows only the two
    // texts.
    EXPECT_STREQ(text, c.text) << (c.prompt ? "prompt " : "status ") << c.code;
  }
}

// An event message as the library hands one out, which WGReleaseMessage takes back.
WGEventMessage* Event(uint16_t type, int16_t subCode, const std::string& text = "") {
  // pData starts null, so a message without text carries no payload. Text is copied with its
  // terminator, so "abc" takes 4 bytes.
  auto* message = static_cast<WGEventMessage*>(malloc(sizeof(WGEventMessage)));
  message->uiMessageType = type;
  message->iSubCode = subCode;
  message->pData = nullptr;
  if (!text.empty()) {
    message->pData = malloc(text.size() + 1);
    memcpy(message->pData, text.c_str(), text.size() + 1);
  }
  return message;
}

// An image whose rows get darker downwards.
WGEventMessage* ImageEvent() {
  WGEventMessage* message = Event(WG_MSG_IMAGE, 0);
  // The buffer takes the library's own size and is zeroed first, so any bytes past the 128 rows
  // filled below are defined. Row r gets 255 - r: row 0 is 255 and row 127 is 128.
  auto* image = static_cast<uint8_t*>(malloc(WGGetImageBufferSize()));
  memset(image, 0, WGGetImageBufferSize());
  for (int row = 0; row < 128; ++row) memset(image + row * 128, 255 - row, 128);
  message->pData = image;
  return message;
}

// Every widget is a child of frame_, so frame_ deletes them when it goes, and the raw pointers
// below are not freed separately.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_.resize(400, 300);
    status_ = new demo::TextBox(&frame_);
    prompt_ = new demo::TextBox(&frame_);
    view_ = new demo::FingerprintView(&frame_, demo::ImageCopy::kWholeBuffer);
    // A 130 by 130 view leaves a one-pixel border around a 128 by 128 interior, which is why the
    // pixel checks sample x and y from 1 to 128.
    view_->setGeometry(0, 0, 130, 130);
    progress_ = new demo::ProgressBar(&frame_, 5, 1);
    frame_.show();
    // The bundle gives ShowTransactionMessage every target: the frame, the caption "TestDemo" that
    // reported boxes carry, the view, both text boxes, the bar and the flags.
    targets_ = {&frame_, "TestDemo", view_, status_, prompt_, progress_, &flags_};
  }

  // Returns the type that ShowTransactionMessage reports. The tests expect the message's own type,
  // or 0xFFFF when the message is null or the window is closing.
  uint16_t show(const demo::MessageRules& rules, WGEventMessage* message) {
    return demo::ShowTransactionMessage(rules, targets_, message);
  }
  std::string status() const { return status_->toPlainText().toStdString(); }
  std::string prompt() const { return prompt_->toPlainText().toStdString(); }
  // Whether the inside of the view is one colour: the grey of a view without an image.
  bool viewIsGrey() {
    // The grabbed picture is compared pixel by pixel over the interior only, so the border never
    // affects the result.
    QImage picture = view_->grab().toImage();
    for (int y = 1; y < 129; ++y) {
      for (int x = 1; x < 129; ++x) {
        if (picture.pixelColor(x, y) != QColor(100, 100, 100)) return false;
      }
    }
    return true;
  }

  // By declaration order, gui_ is built before frame_ and its widgets and destroyed after them.
  gui_test::Gui gui_;
  QWidget frame_;
  demo::TextBox* status_;
  demo::TextBox* prompt_;
  demo::FingerprintView* view_;
  demo::ProgressBar* progress_;
  // The tests read timedOut, ended and acquired after a message, and set closing to imitate a
  // closing window.
  demo::TransactionFlags flags_;
  demo::MessageTargets targets_;
};

TEST_F(DisplayTest, ThePictureComesWithAnImageAndGoesWithItsWithdrawal) {
  EXPECT_TRUE(viewIsGrey());
  EXPECT_EQ(show(demo::kTransactionDemoRules, ImageEvent()), WG_MSG_IMAGE);
  EXPECT_TRUE(view_->imagePresent());
  QImage picture = view_->grab().toImage();
  // The first image row is drawn at the top.
  EXPECT_EQ(picture.pixelColor(64, 1), QColor(255, 255, 255));
  // The bottom interior pixel is image row 127: 255 - 127 = 128.
  EXPECT_EQ(picture.pixelColor(64, 128), QColor(128, 128, 128));
  EXPECT_EQ(show(demo::kTransactionDemoRules, Event(WG_MSG_CLEAR_IMAGE, 0)), WG_MSG_CLEAR_IMAGE);
  EXPECT_TRUE(viewIsGrey());

  // "Finger removed" takes the picture away in the transaction demo only.
  show(demo::kExtendedDemoRules, ImageEvent());
  // In the extended demo, status 1 is unknown text and leaves the picture up.
  show(demo::kExtendedDemoRules, Event(WG_MSG_STATUS, 1));
  EXPECT_EQ(status(), "Invalid Message");
  EXPECT_FALSE(viewIsGrey());
  show(demo::kTransactionDemoRules, Event(WG_MSG_STATUS, 1));
  EXPECT_EQ(status(), "Finger removed");
  EXPECT_TRUE(viewIsGrey());
}

TEST_F(DisplayTest, StatusAndPromptTextsAreSetAndCleared) {
  show(demo::kTransactionDemoRules, Event(WG_MSG_STATUS, 11));
  show(demo::kTransactionDemoRules, Event(WG_MSG_PROMPT, 2));
  EXPECT_EQ(status(), "Analyzing fingerprint");
  EXPECT_EQ(prompt(), "Please Place a finger on the Whorlgate Sensor");
  show(demo::kTransactionDemoRules, Event(WG_MSG_STATUS, 12));
  EXPECT_EQ(status(), "");
  show(demo::kTransactionDemoRules, Event(WG_MSG_STATUS, 26));
  EXPECT_EQ(status(), "Invalid Message");
  show(demo::kTransactionDemoRules, Event(WG_MSG_CLEAR_STATUS, 0));
  show(demo::kTransactionDemoRules, Event(WG_MSG_CLEAR_PROMPT, 0));
  EXPECT_EQ(status(), "");
  EXPECT_EQ(prompt(), "");
  show(demo::kCaptureToolRules, Event(WG_MSG_PROMPT, 7));
  EXPECT_EQ(prompt(), "ERROR - Invalid prompt.");
}

// Status 3 followed by end-of-view sub-code 3 puts the bar at 5 with "Image is good".
TEST_F(DisplayTest, EndsOfViewAdvanceTheBarAndSayWhatComesNext) {
  show(demo::kTransactionDemoRules, Event(WG_MSG_STATUS, 3));
  show(demo::kTransactionDemoRules, Event(WG_API_END_OF_VIEW, 3));
  EXPECT_EQ(progress_->value(), 5);
  EXPECT_EQ(status(), "Image is good");

  progress_->SetPos(0);
  show(demo::kTransactionDemoRules, ImageEvent());
  // From 0, each end of view with sub-code 0 or 1 moves the bar by one, so three of them leave it
  // at 3. The status shows the message's text, and the prompt depends on the sub-code: 0 gives
  // Lift and Center, 1 gives Lift and Replace.
  show(demo::kTransactionDemoRules, Event(WG_API_END_OF_VIEW, 0, "View 1 of 5 taken"));
  EXPECT_EQ(prompt(), "Please Lift and Center this finger on the Whorlgate Sensor");
  // Sub-code 0 also takes the picture away.
  EXPECT_TRUE(viewIsGrey());
  show(demo::kTransactionDemoRules, Event(WG_API_END_OF_VIEW, 0, "View 2 of 5 taken"));
  show(demo::kTransactionDemoRules, Event(WG_API_END_OF_VIEW, 1, "View 3 of 5 taken"));
  EXPECT_EQ(progress_->value(), 3);
  EXPECT_EQ(status(), "View 3 of 5 taken");
  EXPECT_EQ(prompt(), "Please Lift and Replace this finger on the Whorlgate Sensor");

  // The capture tool's bar has ten steps.
  progress_->setRange(0, 10);
  // With the range at 0 to 10, sub-code 3 puts the bar at 10, so it reaches the end of a range
  // that is not 5.
  show(demo::kCaptureToolRules, Event(WG_API_END_OF_VIEW, 3));
  EXPECT_EQ(progress_->value(), 10);
  EXPECT_EQ(prompt(), "Please Lift and Replace this finger on the Whorlgate Sensor");
}

TEST_F(DisplayTest, UnknownMessagesAreReportedAsEachProgramDoes) {
  // One OK answer is queued for each of the three boxes expected below: type 15 and end-of-view
  // sub-code 4 in the transaction demo, and sub-code 9 in the capture tool.
  gui_.modal().answers = {desktop::Answer::kOk, desktop::Answer::kOk, desktop::Answer::kOk};
  EXPECT_EQ(show(demo::kTransactionDemoRules, Event(15, 0)), 15);
  EXPECT_EQ(show(demo::kTransactionDemoRules, Event(WG_API_END_OF_VIEW, 4)), WG_API_END_OF_VIEW);
  EXPECT_EQ(show(demo::kCaptureToolRules, Event(WG_API_END_OF_VIEW, 9)), WG_API_END_OF_VIEW);
  // The extended demo and the capture tool only give unknown types back.
  EXPECT_EQ(show(demo::kExtendedDemoRules, Event(15, 0)), 15);
  EXPECT_EQ(show(demo::kCaptureToolRules, Event(13, 0)), 13);
  // An unknown type leaves timedOut unset.
  EXPECT_FALSE(flags_.timedOut);
  ASSERT_EQ(gui_.modal().messages.size(), 3u);
  EXPECT_EQ(gui_.modal().messages[0].text, "Invalid uiMessageType message - 15");
  EXPECT_EQ(gui_.modal().messages[0].caption, "TestDemo");
  EXPECT_EQ(gui_.modal().messages[1].text, "Invalid WG_API_END_OF_VIEW submessage - 4");
  EXPECT_EQ(gui_.modal().messages[2].text, "Got invalid sub message type in WG_API_END_OF_VIEW!");
  EXPECT_EQ(gui_.modal().messages[2].caption, "ERROR");
  // A null message is answered with 0xFFFF.
  EXPECT_EQ(show(demo::kTransactionDemoRules, nullptr), 0xFFFF);
}

TEST_F(DisplayTest, ATimeOutBlanksEverythingAndSaysSoOnce) {
  // Image, status, prompt and bar position are filled first, so the time-out can be seen blanking
  // each one. A single OK answer is queued for its one box.
  show(demo::kTransactionDemoRules, ImageEvent());
  show(demo::kTransactionDemoRules, Event(WG_MSG_STATUS, 0));
  show(demo::kTransactionDemoRules, Event(WG_MSG_PROMPT, 2));
  progress_->SetPos(2);
  gui_.modal().answers = {desktop::Answer::kOk};
  EXPECT_EQ(show(demo::kTransactionDemoRules, Event(WG_MSG_TIMEOUT, 0)), WG_MSG_TIMEOUT);
  EXPECT_TRUE(flags_.timedOut);
  ASSERT_EQ(gui_.modal().messages.size(), 1u);
  EXPECT_EQ(gui_.modal().messages[0].text, "Transaction Timed Out");
  EXPECT_EQ(status(), "");
  EXPECT_EQ(prompt(), "");
  EXPECT_TRUE(viewIsGrey());
  EXPECT_EQ(progress_->value(), 0);
}

TEST_F(DisplayTest, CompletionsSetTheFlagOfEachProgram) {
  // In the transaction demo, a type two above WG_MSG_TRANSACTION_COMPLETE sets ended and leaves
  // acquired unset.
  show(demo::kTransactionDemoRules, Event(WG_MSG_TRANSACTION_COMPLETE + 2, 0));
  EXPECT_TRUE(flags_.ended);
  EXPECT_FALSE(flags_.acquired);
  show(demo::kExtendedDemoRules, Event(WG_MSG_ACQUIRE_COMPLETE, 0));
  EXPECT_TRUE(flags_.acquired);
  // A closing window takes nothing more in the extended demo.
  flags_.closing = true;
  // With closing set, the extended rules return 0xFFFF and the status box stays empty.
  EXPECT_EQ(show(demo::kExtendedDemoRules, Event(WG_MSG_STATUS, 3)), 0xFFFF);
  EXPECT_EQ(status(), "");
}

TEST_F(DisplayTest, MessagesFromAnotherThreadReachTheWindowsInOrder) {
  // Every show call runs on a worker thread. After the join, this thread waits until the prompt
  // appears and runs a further 50 ms before reading the widgets.
  std::thread events([this] {
    show(demo::kTransactionDemoRules, ImageEvent());
    show(demo::kTransactionDemoRules, Event(WG_MSG_STATUS, 0));
    show(demo::kTransactionDemoRules, Event(WG_API_END_OF_VIEW, 1, "View 1 of 5 taken"));
    show(demo::kTransactionDemoRules, Event(WG_MSG_PROMPT, 2));
  });
  events.join();
  ASSERT_TRUE(gui_test::WaitUntil([this] { return !prompt().empty(); }));
  gui_test::RunFor(50);
  // The final state is the last of each kind: the end of view's text, prompt 2, the bar at 1 and
  // the picture cleared by sub-code 1.
  EXPECT_EQ(status(), "View 1 of 5 taken");
  EXPECT_EQ(prompt(), "Please Place a finger on the Whorlgate Sensor");
  EXPECT_EQ(progress_->value(), 1);
  EXPECT_TRUE(viewIsGrey());
}

// A window whose deliveries stay inside it until the test lets them go.
struct HeldWindow {
  // inside is set on entry, letGo is polled until the test releases the call, and shown counts the
  // messages that got through.
  std::atomic<bool> inside{false};
  std::atomic<bool> letGo{false};
  std::atomic<int> shown{0};

  // Blocks the delivering thread until letGo is set, holding a delivery inside the window for as
  // long as the test chooses.
  uint16_t ShowTransactionMessage(WGEventMessage* message) {
    inside = true;
    while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++shown;
    WGReleaseMessage(message);
    return WG_MSG_IDLE;
  }
};

// The event thread's delivery blocks inside the window. Leave is then called on another thread and
// must still be waiting 200 ms later. Once letGo is set, both threads finish, and a delivery made
// after Leave must not reach the window, so shown stays at 1.
TEST(CallbackTarget, AWindowLeavesOnlyOnceNoDeliveryIsInsideItAndGetsNoneAfter) {
  using Target = demo::CallbackTarget<HeldWindow>;
  HeldWindow window;
  Target::Take(&window);
  std::thread eventThread([] { Target::Deliver(0, Event(WG_MSG_IDLE, 0)); });
  while (!window.inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> left{false};
  std::thread closing([&] {
    Target::Leave(&window);
    left = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(left) << "the window went while a callback was still inside it";
  window.letGo = true;
  closing.join();
  eventThread.join();
  EXPECT_TRUE(left);
  Target::Deliver(0, Event(WG_MSG_IDLE, 0));
  EXPECT_EQ(window.shown, 1) << "a message reached the window after it had gone";
}

}  // namespace
