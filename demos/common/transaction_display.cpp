/*
 * Turns one library event message into changes on a demo's display: a per-demo MessageRules table
 * says what each message type does, and MessageTargets names the widgets and the shared flags it
 * acts on. ShowTransactionMessage is the only entry point: it may pump the window's events, drops
 * the message while closing if the rules say so, lets Act dispatch on rules.actions[type], gives
 * the message back with WGReleaseMessage and returns its type. It is called on the window thread
 * by polled waits and on the library's event thread by callback deliveries. Boxes and flag changes
 * are therefore handed to the window thread, so a wait loop sees a flag only after the updates
 * sent before it.
 */
#include "demos/common/transaction_display.h"

#include <QApplication>
#include <QThread>

#include <cstdio>

#include "platform/desktop/application.h"
#include "platform/desktop/modal.h"
#include "platform/desktop/sound.h"

namespace demo {
namespace {

using enum OnMessage;

// Returned instead of a message type when no message was acted on, either because none was given
// or because it was dropped while closing.
constexpr uint16_t kNoMessage = 0xFFFF;
// The status sub-code that also withdraws the image under removedFingerClearsImage.
constexpr uint16_t kRemovedStatus = 1;
// Played at every end of view when soundAtEndOfView is set, before the sub-code is looked at.
constexpr const char* kEnrollSound = "enroll.wav";

// End-of-view sub-codes: the view wanted the finger centred, lifted and put back, or fuller;
// every view is taken.
enum EndOfView : uint16_t { kViewCenter = 0, kViewReplace = 1, kViewFuller = 2, kViewsDone = 3 };
// Prompt sub-codes shown for the next placement after a view is taken.
constexpr uint16_t kPromptLiftAndReplace = 0;
constexpr uint16_t kPromptLiftAndCenter = 3;

// True on the thread that runs the Qt event loop; false on the library's event thread.
bool OnWindowThread() {
  return QThread::currentThread() == qApp->thread();
}

// The event data of a text message, which the library ends with a zero.
QString DataText(const WGEventMessage& message) {
  // Null data gives an empty text. Latin-1 maps each byte to one character, so no byte sequence
  // can fail to decode.
  return message.pData ? QString::fromLatin1(static_cast<const char*>(message.pData)) : QString();
}

// A null `owner` gives a box that no window owns.
void ShowBox(const MessageTargets& targets, QWidget* owner, std::string text, std::string caption) {
  // From the event thread the box waits for the window thread, which pumps while it waits.
  desktop::RunOnWindowThread(targets.frame, [owner, text = std::move(text),
                                             caption = std::move(caption)] {
    // The texts were moved into the closure, so they stay alive until the window thread runs it,
    // whichever thread asked.
    desktop::ShowMessage(owner, {text, caption});
  });
}

// The common case: owned by the frame, with the targets' caption.
void ShowBox(const MessageTargets& targets, std::string text) {
  ShowBox(targets, targets.frame, std::move(text), targets.caption);
}

// A flag that ends a wait loop is raised on the window thread after the updates sent before
// it, so that the loop ends with the windows showing everything the transaction sent.
void RaiseFlag(const MessageTargets& targets, std::atomic<bool> TransactionFlags::*flag) {
  TransactionFlags* flags = targets.flags;
  // Targets without flags, as a tool with no wait loop may have, make this a no-op.
  if (!flags) return;
  // The member pointer picks which flag; only the struct's address and the member pointer are
  // captured, so the struct must outlive the queued call.
  desktop::RunOnWindowThread(targets.frame, [flags, flag] { (flags->*flag) = true; });
}

std::string Formatted(const char* format, int value) {
  char text[128];
  // snprintf cuts the text at 127 characters and always ends it with a zero.
  snprintf(text, sizeof text, format, value);
  return text;
}

// One view was taken and another is wanted. The old image is withdrawn, the status shows the text
// sent with the message, the prompt asks for the next placement and the progress bar moves one
// step.
void EndOfViewStep(const MessageRules& rules, const MessageTargets& targets,
                   const WGEventMessage& message, uint16_t nextPrompt) {
  if (targets.image) targets.image->Withdraw();
  if (targets.status) targets.status->SetText(DataText(message));
  if (targets.prompt) targets.prompt->SetText(PromptText(rules.texts, nextPrompt));
  if (targets.progress) targets.progress->StepIt();
}

void EndOfView(const MessageRules& rules, const MessageTargets& targets,
               const WGEventMessage& message) {
  if (rules.soundAtEndOfView) desktop::PlaySoundFile(kEnrollSound);
  // For example, sub-code 1 gives the lift-and-replace prompt 0, while 0 and 2 both give the
  // lift-and-centre prompt 3.
  uint16_t subCode = static_cast<uint16_t>(message.iSubCode);
  switch (subCode) {
    case kViewCenter:
    case kViewFuller:
      EndOfViewStep(rules, targets, message, kPromptLiftAndCenter);
      break;
    case kViewReplace:
      EndOfViewStep(rules, targets, message, kPromptLiftAndReplace);
      break;
    case kViewsDone:
      // When every view is taken, the bar jumps to progressWhenDone instead of stepping: 5 in the
      // two demos and 10 in the capture tool.
      if (targets.progress) targets.progress->SetPos(rules.progressWhenDone);
      break;
    default:
      // The capture tool's text has no %d, so snprintf ignores the sub-code. A null
      // badEndOfViewCaption falls back to the targets' caption.
      ShowBox(targets, rules.badEndOfViewOwned ? targets.frame : nullptr,
              Formatted(rules.badEndOfViewText, subCode),
              rules.badEndOfViewCaption ? rules.badEndOfViewCaption : targets.caption);
      break;
  }
}

void Act(const MessageRules& rules, const MessageTargets& targets, const WGEventMessage& message) {
  uint16_t type = message.uiMessageType;
  // The type indexes rules.actions, which holds kKnownMessageTypes entries. Any larger type is
  // only reported, if the rules ask for that, and is still released by the caller.
  if (type >= kKnownMessageTypes) {
    if (rules.boxForUnknownType) ShowBox(targets, Formatted("Invalid uiMessageType message - %d", type));
    return;
  }
  uint16_t subCode = static_cast<uint16_t>(message.iSubCode);
  switch (rules.actions[type]) {
    case kRelease:
      break;
    case kImage:
      // The image is handed over only when there is a view and data. A failed ShowImage is
      // reported only under checkImageHeader.
      if (targets.image && message.pData &&
          !targets.image->ShowImage(static_cast<const uint8_t*>(message.pData)) &&
          rules.checkImageHeader) {
        ShowBox(targets, "Error: WGBuildOSBmpHeader failed");
      }
      break;
    case kClearImage:
      if (targets.image) targets.image->Withdraw();
      break;
    case kStatus:
      if (targets.status) targets.status->SetText(StatusText(rules.texts, subCode));
      if (rules.removedFingerClearsImage && subCode == kRemovedStatus && targets.image) {
        targets.image->Withdraw();
      }
      break;
    case kClearStatus:
      if (targets.status) targets.status->Clear();
      break;
    case kSound:
      // The data is the name of the sound file to play.
      if (message.pData) desktop::PlaySoundFile(static_cast<const char*>(message.pData));
      break;
    case kPrompt:
      if (targets.prompt) targets.prompt->SetText(PromptText(rules.texts, subCode));
      break;
    case kClearPrompt:
      if (targets.prompt) targets.prompt->Clear();
      break;
    case kEnded:
      // The ended and acquired flags end the demos' wait loops.
      RaiseFlag(targets, &TransactionFlags::ended);
      break;
    case kAcquired:
      RaiseFlag(targets, &TransactionFlags::acquired);
      break;
    case kEndOfView:
      EndOfView(rules, targets, message);
      break;
    case kTimeOut:
      // The box comes first; the flag and the cleared display follow, so the waiting command finds
      // the display already reset when it stops.
      ShowBox(targets, "Transaction Timed Out");
      RaiseFlag(targets, &TransactionFlags::timedOut);
      if (targets.status) targets.status->Clear();
      if (targets.prompt) targets.prompt->Clear();
      if (targets.image) targets.image->Withdraw();
      if (targets.progress) targets.progress->SetPos(0);
      break;
  }
}

}  // namespace

// Types 7 to 11 all end the transaction, 12 is the end of a view, 13 is a time-out and 14 is
// ignored; that makes 15 entries, one for each type.
const MessageRules kTransactionDemoRules = {
    .texts = TextStyle::kTransactionDemo,
    .actions = {kImage, kClearImage, kStatus, kClearStatus, kSound, kPrompt, kClearPrompt, kEnded,
                kEnded, kEnded, kEnded, kEnded, kEndOfView, kTimeOut, kRelease},
    .boxForUnknownType = true,
    .pumpBefore = true,
    .pumpAfter = true,
    .quietWhenClosing = false,
    .checkImageHeader = false,
    .removedFingerClearsImage = true,
    .soundAtEndOfView = false,
    .progressWhenDone = 5,
    .badEndOfViewText = "Invalid WG_API_END_OF_VIEW submessage - %d",
    .badEndOfViewCaption = nullptr,
    .badEndOfViewOwned = true,
};

// Type 7 means the image was acquired and every later type is ignored; the extended frame raises
// its own time-out flag. Messages arriving while closing are dropped unshown.
const MessageRules kExtendedDemoRules = {
    .texts = TextStyle::kExtendedDemo,
    .actions = {kImage, kClearImage, kStatus, kClearStatus, kSound, kPrompt, kClearPrompt,
                kAcquired, kRelease, kRelease, kRelease, kRelease, kRelease, kRelease, kRelease},
    .boxForUnknownType = false,
    .pumpBefore = true,
    .pumpAfter = false,
    .quietWhenClosing = true,
    .checkImageHeader = true,
    .removedFingerClearsImage = false,
    .soundAtEndOfView = false,
    .progressWhenDone = 5,
    .badEndOfViewText = "Invalid WG_API_END_OF_VIEW submessage - %d",
    .badEndOfViewCaption = nullptr,
    .badEndOfViewOwned = true,
};

// No pumping, no sound messages, and a chime with each end of view. A bad end-of-view sub-code
// gets an unowned box captioned ERROR.
const MessageRules kCaptureToolRules = {
    .texts = TextStyle::kCaptureTool,
    .actions = {kImage, kClearImage, kStatus, kClearStatus, kRelease, kPrompt, kClearPrompt,
                kRelease, kRelease, kRelease, kRelease, kRelease, kEndOfView, kRelease, kRelease},
    .boxForUnknownType = false,
    .pumpBefore = false,
    .pumpAfter = false,
    .quietWhenClosing = false,
    .checkImageHeader = false,
    .removedFingerClearsImage = false,
    .soundAtEndOfView = true,
    .progressWhenDone = 10,
    .badEndOfViewText = "Got invalid sub message type in WG_API_END_OF_VIEW!",
    .badEndOfViewCaption = "ERROR",
    .badEndOfViewOwned = false,
};

uint16_t ShowTransactionMessage(const MessageRules& rules, const MessageTargets& targets,
                                WGEventMessage* message) {
  // The event thread has no windows of its own to keep alive.
  bool onWindowThread = OnWindowThread();
  // The pump runs even when no message is given, so a polled loop that passes null keeps the
  // window responsive.
  if (rules.pumpBefore && onWindowThread) desktop::PumpMessages();
  if (!message) return kNoMessage;
  // A message dropped while closing is still given back to the library.
  if (rules.quietWhenClosing && targets.flags && targets.flags->closing) {
    WGReleaseMessage(message);
    return kNoMessage;
  }
  Act(rules, targets, *message);
  // The type is read before the message is given back.
  uint16_t type = message->uiMessageType;
  WGReleaseMessage(message);
  if (rules.pumpAfter && onWindowThread) desktop::PumpMessages();
  return type;
}

}  // namespace demo
