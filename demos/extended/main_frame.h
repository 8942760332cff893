// The extended demo's main frame: one image acquired from the server per command, a reference
// template built from it and kept in memory (Enroll), or a match template built from it and
// compared here with the kept reference in its normal or its reduced form (Match), each polled
// or with a callback.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <memory>

#include "demos/common/display_panel.h"
#include "demos/common/transaction_display.h"
#include "platform/desktop/commands.h"
#include "whorlgate.h"

class CMainFrame : public QMainWindow {
 public:
  // What the frame is doing; the commands run only while it is idle.
  enum State : uint16_t {
    kIdle = 1,
    kPolledEnroll = 2,
    kCallbackEnroll = 3,
    kPolledMatch = 4,
    kCallbackMatch = 5,
    kPolledMatchReduced = 6,
    kCallbackMatchReduced = 7,
  };

  CMainFrame();
  ~CMainFrame() override;

  desktop::CommandSet& Commands() { return commands_; }
  uint16_t ShowTransactionMessage(WGEventMessage* message);

  State state() const { return state_; }
  bool HasReferenceTemplate() const { return reference_ != nullptr; }
  demo::TextBox* StatusBox() const { return status_; }
  demo::TextBox* PromptBox() const { return prompt_; }
  demo::FingerprintView* Fingerprint() const { return fingerprint_; }
  // The flags the frame shares with the library's event thread; `closing` is the process's.
  static demo::TransactionFlags& Flags();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  using Buffer = std::unique_ptr<uint8_t[]>;

  // Places the display over the client area.
  void LayOut(const QRect& area);

  void OnCommand(int command);
  void OnUpdateCommand(int command, desktop::CommandState& state);
  void SetState(State state);

  void PolledCommand();
  void CallbackEnroll();
  void CallbackMatch(State state);
  // How waiting for the image ended.
  enum class Waited { kImage, kClosing, kTimedOut };
  // Fetches and shows the acquisition's messages itself.
  Waited PolledWait();
  // Keeps the window alive while the event thread shows the messages.
  Waited CallbackWait();
  // Whether the command goes on to take the image: not when the window is closing, nor when
  // the server gave up waiting for a finger, which also clears the display and says so.
  bool ImageArrived(Waited waited);

  // Gives the view fresh buffers and begins the acquisition; false when it could not start.
  bool StartAcquisition(WGTransactionCallback callback);
  // Collects the image into `image`, or aborts the acquisition when the window is closing;
  // true when the image is there.
  bool EndAcquisition(uint8_t* image);
  // Ends the acquisition into `image`; false when the command is to stop (and said why).
  bool TakeImage(uint8_t* image);
  // Builds a reference template from `image` and keeps it; false when that failed.
  bool EnrollImage(const uint8_t* image, Buffer record);
  // Builds the match template from `image` into `matchTemplate`, compares it with the kept
  // reference, in its reduced form if `reduced`, and shows the verdict; false when a step
  // failed (and said so). A failed conversion counts only if `checkConversion`.
  bool MatchImage(const uint8_t* image, uint8_t* matchTemplate, bool reduced, bool checkConversion);
  void ClearDisplay();
  void Message(const char* text);

  desktop::CommandSet commands_;
  demo::TextBox* status_;
  demo::TextBox* prompt_;
  demo::FingerprintView* fingerprint_;
  demo::MessageTargets targets_;

  State state_ = kIdle;
  uint16_t imageBufferSize_ = 0;
  uint32_t acquisition_ = 0;
  Buffer reference_;  // the last enrolled reference template; null before the first
};
