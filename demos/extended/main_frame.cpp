/*
 * Runs one image acquisition per Enroll or Match command, synchronously inside OnCommand, while
 * state_ disables the other commands. Polled commands fetch each message with
 * WGContinueTransaction and show it themselves. Callback commands register the frame as the Target
 * and pump events while the library's event thread delivers messages through Target::Deliver. Both
 * kinds wait on the static Flags, which the display layer and the time-out check raise. After
 * that, TakeImage collects the image, and EnrollImage keeps a new reference template or MatchImage
 * compares a fresh match template with it. closeEvent, which arrives while a wait loop pumps, sets
 * closing and aborts the acquisition.
 */
#include "demos/extended/main_frame.h"

#include <QCloseEvent>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "demos/common/about_box.h"
#include "demos/common/callback_target.h"
#include "demos/common/frame_placement.h"
#include "demos/extended/resource.h"
#include "platform/desktop/application.h"
#include "platform/desktop/controls.h"
#include "platform/desktop/modal.h"

namespace {

// The outer size, decorations included, that KeepOuterSize gives the frame.
constexpr int kFrameWidth = 331;
constexpr int kFrameHeight = 331;
// The pause between polls or pumps while waiting.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// The frame that callback commands report to; null while none runs.
using Target = demo::CallbackTarget<CMainFrame>;

// The entries are grouped by their first field, the top-level menu they go into.
constexpr desktop::MenuItem kMenu[] = {
    {"&File", "E&xit", kCmdAppExit},
    {"&Enroll User", "&Polled", kCmdEnrollPolled},
    {"&Enroll User", "&Callback", kCmdEnrollCallback},
    {"&Match User", "&Polled (normal template)", kCmdMatchPolled},
    {"&Match User", "&Callback (normal template)", kCmdMatchCallback},
    {"&Match User", "P&olled (reduced template)", kCmdMatchReducedPolled},
    {"&Match User", "C&allback (reduced template)", kCmdMatchReducedCallback},
};

// Ties a menu command to the state it runs in and the title shown meanwhile.
struct AcquireCommand {
  int id;
  CMainFrame::State state;
  const char* title;
};

constexpr AcquireCommand kAcquireCommands[] = {
    {kCmdEnrollPolled, CMainFrame::kPolledEnroll, "WhorlgateExtendedAPIDemo - Polled Enroll"},
    {kCmdEnrollCallback, CMainFrame::kCallbackEnroll, "WhorlgateExtendedAPIDemo - Callback Enroll"},
    {kCmdMatchPolled, CMainFrame::kPolledMatch, "WhorlgateExtendedAPIDemo - Polled Match"},
    {kCmdMatchCallback, CMainFrame::kCallbackMatch, "WhorlgateExtendedAPIDemo - Callback Match"},
    {kCmdMatchReducedPolled, CMainFrame::kPolledMatchReduced,
     "WhorlgateExtendedAPIDemo - Polled Match"},
    {kCmdMatchReducedCallback, CMainFrame::kCallbackMatchReduced,
     "WhorlgateExtendedAPIDemo - Callback Match"},
};

// Returns null for commands outside the table, such as Exit.
const AcquireCommand* FindAcquireCommand(int id) {
  for (const AcquireCommand& command : kAcquireCommands) {
    if (command.id == id) return &command;
  }
  return nullptr;
}

// A zeroed heap buffer of `bytes`, or null when there is no room. No call of the library
// writes fewer than a hundred bytes, so a buffer of none counts as not had.
std::unique_ptr<uint8_t[]> Allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  // nothrow new gives null instead of throwing when there is no room, and the empty () initialiser
  // zero-fills the bytes.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]());
}

}  // namespace

demo::TransactionFlags& CMainFrame::Flags() {
  // A function-local static, made on first use: the frame and the event thread's deliveries share
  // this one set of flags.
  static demo::TransactionFlags flags;
  return flags;
}

CMainFrame::CMainFrame()
    : commands_(
          this, [this](int command) { OnCommand(command); },
          [this](int command, desktop::CommandState& state) { OnUpdateCommand(command, state); }) {
  setWindowTitle(QString::fromLatin1(kAppTitle));
  setWindowIcon(demo::DemoIcon());
  commands_.BuildMenuBar(kMenu);

  // LayOut runs with the client rectangle each time the client area is resized.
  QWidget* client = demo::MakeClientArea(this, [this](const QRect& area) { LayOut(area); });

  fingerprint_ = new demo::FingerprintView(client, demo::ImageCopy::kHeaderImageSize);
  desktop::SetControlId(fingerprint_, kIdFingerprintView);
  status_ = new demo::TextBox(client);
  desktop::SetControlId(status_, kIdStatusBox);
  prompt_ = new demo::TextBox(client);
  desktop::SetControlId(prompt_, kIdPromptBox);

  demo::KeepOuterSize(this, QSize(kFrameWidth, kFrameHeight));
  // This demo has no progress bar, so the progress target is null and the display layer skips
  // progress updates.
  targets_ = {this, kAppTitle, fingerprint_, status_, prompt_, nullptr, &Flags()};
}

CMainFrame::~CMainFrame() {
  Target::Leave(this);
}

void CMainFrame::LayOut(const QRect& area) {
  const int left = area.left(), top = area.top(), right = area.right() + 1,
            bottom = area.bottom() + 1;
  // QRect from two points is inclusive, so the view is 130 by 130. For a 315 by 250 client area at
  // the origin: view (0,0)-(129,129), status (131,0)-(314,129), prompt (0,131)-(314,249), with a
  // one-pixel gap between them.
  fingerprint_->setGeometry(QRect(QPoint(left, top), QPoint(left + 129, top + 129)));
  status_->setGeometry(QRect(QPoint(left + 131, top), QPoint(right - 1, top + 129)));
  prompt_->setGeometry(QRect(QPoint(left, top + 131), QPoint(right - 1, bottom - 1)));
}

uint16_t CMainFrame::ShowTransactionMessage(WGEventMessage* message) {
  uint16_t type = demo::ShowTransactionMessage(demo::kExtendedDemoRules, targets_, message);
  // The server gave up waiting for a finger and ended the acquisition: no image will come.
  // Raised on the window thread behind the updates sent before it, as the layer raises its
  // own flags, so that the wait ends with the display complete.
  if (type == WG_MSG_TIMEOUT) desktop::RunOnWindowThread(this, [] { Flags().timedOut = true; });
  return type;
}

void CMainFrame::OnCommand(int command) {
  // Exit works in any state; while a command waits, close() reaches closeEvent, which cancels it.
  if (command == kCmdAppExit) {
    close();
    return;
  }
  const AcquireCommand* acquire = FindAcquireCommand(command);
  // Ignored unless the command is an acquisition and the frame is idle.
  if (!acquire || state_ != kIdle) return;
  setWindowTitle(QString::fromLatin1(acquire->title));
  switch (acquire->state) {
    case kCallbackEnroll:
      CallbackEnroll();
      break;
    case kCallbackMatch:
    case kCallbackMatchReduced:
      CallbackMatch(acquire->state);
      break;
    default:
      // Polled commands enter their state before any check; the callback commands set it
      // themselves after theirs.
      SetState(acquire->state);
      PolledCommand();
      break;
  }
  // Every path returns here, so the frame goes back to idle and stops being the callback target
  // however the command ended.
  SetState(kIdle);
  Target::frame = nullptr;
}

void CMainFrame::OnUpdateCommand(int command, desktop::CommandState& state) {
  if (command == kCmdAppExit) return;
  // Exit returns above, so it stays enabled; every other command is enabled only while idle.
  state.enabled = state_ == kIdle;
}

void CMainFrame::SetState(State state) {
  state_ = state;
  // Asks the command set to refresh now that state_, which OnUpdateCommand reads, has changed.
  commands_.Update();
}

void CMainFrame::PolledCommand() {
  const bool enroll = state_ == kPolledEnroll;
  if (!enroll && !reference_) {
    Message("You must enroll before attempting a match");
    return;
  }
  uint16_t templateSize = 0;
  if (enroll) {
    templateSize = WGGetReferenceTemplateSize();
    // A size of zero is how the library reports failure here.
    if (templateSize == 0) {
      Message("Error: Unable to get the reference template size");
      return;
    }
  } else {
    templateSize = WGGetMatchTemplateSize();
    if (templateSize == 0) {
      Message("Error: Unable to get the match template size");
      return;
    }
  }
  if (!StartAcquisition(nullptr)) return;
  // Reset after the acquisition has begun, so a close that came during an earlier command does not
  // stop this one.
  Flags().closing = false;
  // A close ends the command without a box; a time-out has already cleared the display and said
  // so.
  if (!ImageArrived(PolledWait())) return;
  // The buffers are made only once an image is on its way; a null image buffer is reported by
  // TakeImage after the acquisition has been ended.
  Buffer image = Allocate(imageBufferSize_);
  Buffer built = Allocate(templateSize);
  if (!TakeImage(image.get())) return;
  if (enroll) {
    if (!EnrollImage(image.get(), std::move(built))) return;
  } else if (!MatchImage(image.get(), built.get(), state_ == kPolledMatchReduced, false)) {
    return;
  }
  ClearDisplay();
}

void CMainFrame::CallbackEnroll() {
  // Set before the acquisition begins, so the first delivery already finds the frame.
  Target::frame = this;
  const uint16_t templateSize = WGGetReferenceTemplateSize();
  // Cleared before the acquisition begins, so a flag left over from an earlier command cannot end
  // this wait.
  Flags().acquired = false;
  Flags().closing = false;
  SetState(kCallbackEnroll);
  if (!StartAcquisition(Target::Deliver)) return;
  if (!ImageArrived(CallbackWait())) return;
  Buffer image = Allocate(imageBufferSize_);
  Buffer record = Allocate(templateSize);
  if (!TakeImage(image.get())) return;
  if (!EnrollImage(image.get(), std::move(record))) return;
  ClearDisplay();
}

void CMainFrame::CallbackMatch(State state) {
  if (!reference_) {
    Message("You must enroll before attempting a match");
    return;
  }
  Target::frame = this;
  const uint16_t templateSize = WGGetMatchTemplateSize();
  if (templateSize == 0) Message("Error: WGGetMatchTemplateSize failed");
  Flags().closing = false;
  Flags().acquired = false;
  SetState(state);
  if (!StartAcquisition(Target::Deliver)) return;
  if (!ImageArrived(CallbackWait())) return;
  Buffer image = Allocate(imageBufferSize_);
  Buffer matchTemplate = Allocate(templateSize);
  if (!TakeImage(image.get())) return;
  if (!MatchImage(image.get(), matchTemplate.get(), state == kCallbackMatchReduced, true)) return;
  ClearDisplay();
}

bool CMainFrame::ImageArrived(Waited waited) {
  // A close returns false silently; only a time-out clears the display and tells the user.
  if (waited == Waited::kTimedOut) {
    ClearDisplay();
    Message("Error: No finger was placed on the sensor in time");
  }
  return waited == Waited::kImage;
}

CMainFrame::Waited CMainFrame::PolledWait() {
  WGEventMessage* message = nullptr;
  for (;;) {
    const bool none = message == nullptr;
    // The first pass hands over null, which only pumps and returns no type. After that, each
    // fetched message is shown until the one that completes the acquisition.
    if (ShowTransactionMessage(message) == WG_MSG_ACQUIRE_COMPLETE) return Waited::kImage;
    if (Flags().timedOut) return Waited::kTimedOut;
    // The loop sleeps only when the last fetch gave nothing, so a burst of messages is drained
    // without pauses.
    if (none) std::this_thread::sleep_for(kWaitStep);
    message = WGContinueTransaction(acquisition_);
    if (Flags().closing) {
      // A message fetched as the window closed is given back unshown.
      if (message) WGReleaseMessage(message);
      return Waited::kClosing;
    }
  }
}

CMainFrame::Waited CMainFrame::CallbackWait() {
  for (;;) {
    // Closing is checked first, so it wins over an image or a time-out raised in the same pass.
    if (Flags().closing) return Waited::kClosing;
    if (Flags().acquired) return Waited::kImage;
    if (Flags().timedOut) return Waited::kTimedOut;
    // Pumping runs the tasks queued by the deliveries, which update the display and raise these
    // flags.
    desktop::PumpMessages();
    std::this_thread::sleep_for(kWaitStep);
  }
}

bool CMainFrame::StartAcquisition(WGTransactionCallback callback) {
  // Read at every acquisition; the image buffer is sized from this later.
  imageBufferSize_ = WGGetImageBufferSize();
  const uint16_t headerSize = WGGetOSBmpHeaderSize();
  // The header buffer is rounded down to whole 32-bit words and given one word more.
  fingerprint_->AllocateBuffers((headerSize & ~3u) + 4);
  Flags().timedOut = false;
  // A handle of zero means the acquisition did not begin.
  acquisition_ = WGBeginAcquireImage(callback, 0, 0, nullptr);
  if (acquisition_ == 0) {
    Message("Error: Unable to start acquire image");
    return false;
  }
  return true;
}

bool CMainFrame::EndAcquisition(uint8_t* image) {
  if (Flags().closing) {
    // The image is not collected; the command sees false and stops.
    WGAbortTransaction(acquisition_);
    return false;
  }
  if (WGEndAcquireImage(acquisition_, image) != WG_OK) {
    Message("Error: Unable to end acquire image");
    acquisition_ = 0;
    return false;
  }
  return true;
}

bool CMainFrame::TakeImage(uint8_t* image) {
  if (!EndAcquisition(image)) return false;
  // Checked only after the acquisition has been ended, so a missing buffer still closes the
  // transaction.
  if (!image) {
    Message("Error: Unable to allocate puiImage");
    return false;
  }
  return true;
}

bool CMainFrame::EnrollImage(const uint8_t* image, Buffer record) {
  // The kept reference is replaced only by one that was built: a failed enrollment leaves the
  // earlier one usable.
  if (!record || WGBuildReferenceTemplate(image, record.get()) != WG_OK) {
    Message("Error: WGBuildReferenceTemplate failed");
    return false;
  }
  reference_ = std::move(record);
  Message("Enroll complete");
  return true;
}

bool CMainFrame::MatchImage(const uint8_t* image, uint8_t* matchTemplate, bool reduced,
                            bool checkConversion) {
  if (!matchTemplate) {
    Message("Error: Unable to allocate piaMatchTemplate");
    return false;
  }
  if (WGBuildMatchTemplate(image, matchTemplate) != WG_OK) {
    Message("Error: Unable to build a match template");
    return false;
  }
  // The match uses the normal reference unless the reduced form is asked for.
  const uint8_t* reference = reference_.get();
  Buffer small;
  if (reduced) {
    small = Allocate(WGGetSmallReferenceTemplateSize());
    // The conversion writes the reduced form of the kept reference into `small`.
    WGResult converted = WGConvertNormalReferenceTemplateToSmall(small.get(), reference_.get());
    if (checkConversion && converted != WG_OK) {
      Message("Error: Unable to convert large reference template to small.");
      return false;
    }
    reference = small.get();
  }
  // Any result other than WG_MATCH counts as no match.
  Message(WGMatchTemplatePair(reference, matchTemplate) == WG_MATCH ? "Templates matched"
                                                                    : "Templates failed to match");
  return true;
}

void CMainFrame::ClearDisplay() {
  status_->Clear();
  prompt_->Clear();
  fingerprint_->Withdraw();
}

void CMainFrame::Message(const char* text) {
  desktop::ShowMessage(this, {text, kAppTitle});
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Set before anything else, so the wait loop this close interrupted returns once pumping
  // resumes, and EndAcquisition below aborts the acquisition instead of collecting it.
  Flags().closing = true;
  if (state_ != kIdle) {
    Message("Operation cancelled by user");
    EndAcquisition(nullptr);
  }
  // The base class accepts the close.
  QMainWindow::closeEvent(event);
}
