/*
 * Runs the transaction demo: each menu command may ask for a user id, begins a WGBegin*
 * transaction, polled or with a callback, and waits through Wait until the display layer raises
 * ended or timedOut or the window closes. It then collects the outcome with the matching WGEnd*
 * call and shows it in a box. The static Flags are shared with the library's event thread. While
 * `active` is set, the transaction commands are disabled and closeEvent aborts the transaction. An
 * enrollment fills stored_, the template that Verify later sends, and Identify and ValidateId go
 * by the server's user database.
 */
#include "demos/transaction/main_frame.h"

#include <QApplication>
#include <QCloseEvent>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "demos/common/about_box.h"
#include "demos/common/callback_target.h"
#include "demos/common/frame_placement.h"
#include "demos/transaction/db_admin_dlg.h"
#include "demos/transaction/resource.h"
#include "demos/transaction/user_id_dlg.h"
#include "demos/transaction/user_record.h"
#include "platform/desktop/application.h"
#include "platform/desktop/controls.h"
#include "platform/desktop/modal.h"

namespace {

// The outer size, decorations included, that KeepOuterSize gives the frame.
constexpr int kFrameWidth = 500;
constexpr int kFrameHeight = 331;
constexpr auto kWaitStep = std::chrono::milliseconds(100);
// The same 5 that the transaction rules set the progress bar to once every view is taken.
constexpr int kEnrollViews = 5;

// The frame that callback commands report to; null while none runs.
using Target = demo::CallbackTarget<CMainFrame>;

constexpr desktop::MenuItem kMenu[] = {
    {"&File", "E&xit", kCmdAppExit},
    {"&Enroll User", "&Polled", kCmdEnrollPolled},
    {"&Enroll User", "&Callback", kCmdEnrollCallback},
    {"&Validate User ID", "&Polled", kCmdValidatePolled},
    {"&Validate User ID", "&Callback", kCmdValidateCallback},
    {"Verify &Template", "&Polled (normal template)", kCmdVerifyPolled},
    {"Verify &Template", "&Callback (normal template)", kCmdVerifyCallback},
    {"Verify &Template", "P&olled (reduced template)", kCmdVerifyReducedPolled},
    {"Verify &Template", "C&allback (reduced template)", kCmdVerifyReducedCallback},
    {"&Identify User", "&Polled", kCmdIdentifyPolled},
    {"&Identify User", "&Callback", kCmdIdentifyCallback},
    {"&Database", "&User Admin", kCmdUserAdmin},
    {"&Help", "&About WGHighPerformanceAPIDemo...", kCmdAppAbout},
};

// The texts of the results the validation, verification and identification end with.
constexpr const char* kResultTexts[] = {
    "iResults = WG_OK",
    "iResults = WG_UNKNOWN",
    nullptr,  // a match names the user
    "No User - Access Denied",
    "WG_USER_ALREADY_ENROLLED",
    "WG_NO_IMAGE",
    "User Validation Cancelled by timeout",
    "WG_MAX_USER_FINGERS_ENROLLED",
    "WG_IMAGE_RDY",
    "WG_BAD_IMAGE",
};

// Whether the user is enrolled, by walking the users as the basic calls give them.
bool UserEnrolled(const WGUserRecord& wanted) {
  // No context is open: any handle but 0 is taken.
  constexpr WGContextHandle kAnyContext = 1234;
  WGUserRecord user;
  // The record starts zeroed, with only its size set, before the first walking call fills it.
  memset(&user, 0, sizeof user);
  user.uiRecordSize = WG_USER_RECORD_SIZE;
  // The walk stops at the first failed call or at an empty user id. strncmp stops at
  // WG_USER_ID_LENGTH characters, so ids that fill that length are still compared.
  while (WhorlgateGetNextUser(kAnyContext, &user) == WG_OK && user.szUserID[0]) {
    if (strncmp(user.szUserID, wanted.szUserID, WG_USER_ID_LENGTH) == 0) return true;
  }
  return false;
}

enum class Kind { kEnroll, kValidate, kVerify, kVerifyReduced, kIdentify };

struct TransactionCommand {
  int id;
  Kind kind;
  bool callback;
  const char* title;
};

// Each entry gives a menu command's kind, whether it uses the callback and the title shown while
// it runs.
constexpr TransactionCommand kTransactionCommands[] = {
    {kCmdEnrollPolled, Kind::kEnroll, false, "WhorlgateHiPerformanceAPIDemo - Polled Enroll"},
    {kCmdEnrollCallback, Kind::kEnroll, true, "WhorlgateHiPerformanceAPIDemo - Callback Enroll"},
    {kCmdValidatePolled, Kind::kValidate, false,
     "WhorlgateHiPerformanceAPIDemo - Polled ValidateId"},
    {kCmdValidateCallback, Kind::kValidate, true,
     "WhorlgateHiPerformanceAPIDemo - Callback ValidateId"},
    {kCmdVerifyPolled, Kind::kVerify, false,
     "WhorlgateHiPerformanceAPIDemo - Polled Verify Template"},
    {kCmdVerifyCallback, Kind::kVerify, true,
     "WhorlgateHiPerformanceAPIDemo - Callback Verify Template"},
    {kCmdVerifyReducedPolled, Kind::kVerifyReduced, false,
     "WhorlgateHiPerformanceAPIDemo - Polled Verify Using Reduced Template Size"},
    {kCmdVerifyReducedCallback, Kind::kVerifyReduced, true,
     "WhorlgateHiPerformanceAPIDemo - Callback Verify Template"},
    {kCmdIdentifyPolled, Kind::kIdentify, false, "WhorlgateHiPerformanceAPIDemo - Polled Identify"},
    {kCmdIdentifyCallback, Kind::kIdentify, true,
     "WhorlgateHiPerformanceAPIDemo - Callback Identify"},
};

// Returns null for commands outside the table, which OnCommand handles by id.
const TransactionCommand* FindTransactionCommand(int id) {
  for (const TransactionCommand& command : kTransactionCommands) {
    if (command.id == id) return &command;
  }
  return nullptr;
}

}  // namespace

demo::TransactionFlags& CMainFrame::Flags() {
  // A function-local static, made on first use: the frame and the event thread's deliveries share
  // this one set of flags.
  static demo::TransactionFlags flags;
  return flags;
}

CMainFrame::CMainFrame()
    : commands_(this, [this](int command) { OnCommand(command); },
                [this](int command, desktop::CommandState& state) { OnUpdateCommand(command, state); }) {
  setWindowTitle(QString::fromLatin1(kAppTitle));
  setWindowIcon(demo::DemoIcon());
  commands_.BuildMenuBar(kMenu);

  QWidget* client = demo::MakeClientArea(this, [this](const QRect& area) { LayOut(area); });

  progress_ = new demo::ProgressBar(client, kEnrollViews, 1);
  desktop::SetControlId(progress_, kIdProgressBar);
  fingerprint_ = new demo::FingerprintView(client, demo::ImageCopy::kWholeBuffer);
  desktop::SetControlId(fingerprint_, kIdFingerprintView);
  status_ = new demo::TextBox(client);
  desktop::SetControlId(status_, kIdStatusBox);
  prompt_ = new demo::TextBox(client);
  desktop::SetControlId(prompt_, kIdPromptBox);

  demo::KeepOuterSize(this, QSize(kFrameWidth, kFrameHeight));
  // Unlike the extended demo, this frame hands the progress bar to the display layer.
  targets_ = {this, kAppTitle, fingerprint_, status_, prompt_, progress_, &Flags()};
  // The starting template size; WGBeginEnroll is handed its address and may change it.
  templateSize_ = static_cast<int16_t>(WGGetReferenceTemplateSize());
  options_ = {0, 0, 1};
  // Transaction commands start enabled.
  Flags().active = false;
}

CMainFrame::~CMainFrame() {
  Target::Leave(this);
}

void CMainFrame::LayOut(const QRect& area) {
  const int left = area.left(), top = area.top(), right = area.right() + 1,
            bottom = area.bottom() + 1;
  // The progress bar is a 20-pixel strip across the top, and the rest follows the extended demo's
  // layout 20 pixels lower. For a 484 by 250 client area: bar (0,0)-(483,19), view
  // (0,20)-(129,149), status (131,20)-(483,149), prompt (0,151)-(483,249).
  progress_->setGeometry(QRect(QPoint(left, top), QPoint(right - 1, top + 19)));
  fingerprint_->setGeometry(QRect(QPoint(left, top + 20), QPoint(left + 129, top + 149)));
  status_->setGeometry(QRect(QPoint(left + 131, top + 20), QPoint(right - 1, top + 149)));
  prompt_->setGeometry(QRect(QPoint(left, top + 151), QPoint(right - 1, bottom - 1)));
}

uint16_t CMainFrame::ShowTransactionMessage(WGEventMessage* message) {
  return demo::ShowTransactionMessage(demo::kTransactionDemoRules, targets_, message);
}

void CMainFrame::OnCommand(int command) {
  if (const TransactionCommand* transaction = FindTransactionCommand(command)) {
    setWindowTitle(QString::fromLatin1(transaction->title));
    // Flags left over from the last transaction, or from a cancelled dialog, would otherwise end
    // the new wait at once.
    Flags().ended = false;
    Flags().closing = false;
    Flags().timedOut = false;
    switch (transaction->kind) {
      case Kind::kEnroll:
        Enroll(transaction->callback);
        break;
      case Kind::kValidate:
        ValidateId(transaction->callback);
        break;
      case Kind::kVerify:
        Verify(transaction->callback, false);
        break;
      case Kind::kVerifyReduced:
        Verify(transaction->callback, true);
        break;
      case Kind::kIdentify:
        Identify(transaction->callback);
        break;
    }
    return;
  }
  switch (command) {
    case kCmdAppExit:
      close();
      break;
    case kCmdAppAbout: {
      demo::AboutBox about(this, QStringLiteral("About WGHighPerformanceAPIDemo"),
                           {QStringLiteral("WGHighPerformanceAPIDemo Version 3.2")});
      // The About box and the admin dialog are local and are destroyed when RunDialog returns.
      desktop::RunDialog(about);
      break;
    }
    case kCmdUserAdmin: {
      DbAdminDlg admin(this);
      desktop::RunDialog(admin);
      break;
    }
    default:
      break;
  }
}

void CMainFrame::OnUpdateCommand(int command, desktop::CommandState& state) {
  // Exit and About stay enabled; the other commands are off while a transaction waits.
  if (command == kCmdAppExit || command == kCmdAppAbout) return;
  state.enabled = !Flags().active;
}

void CMainFrame::Enroll(bool callback) {
  UserIdDlg dialog(this, UserIdDlg::Mode::kEnroll);
  if (desktop::RunDialog(dialog) != QDialog::Accepted) {
    SetPlainTitle();
    return;
  }
  WGUserRecord user = RequestRecord(dialog.name());
  // A copy of the record as entered, for WGEndEnroll and for the message, whatever the begin call
  // writes into `user`.
  const WGUserRecord request = user;
  // Set before the begin call, so the first delivery already finds the frame.
  if (callback) Target::frame = this;
  transaction_ = WGBeginEnroll(callback ? Target::Deliver : nullptr, 0, &options_, &user,
                               dialog.finger(), &templateSize_);
  if (!transaction_) {
    BeginFailed();
    return;
  }
  // A close or time-out has already been dealt with; a wait that ended otherwise has restored the
  // plain title.
  if (!Wait(callback)) return;
  // The first enrollment to reach its end makes the stored template; every later one writes
  // into it, also one that fails, so a verify after a failed enrollment sends what it holds.
  // It grows should the server ever announce a larger template than before.
  size_t needed = static_cast<size_t>(std::max<int16_t>(templateSize_, 1));
  if (stored_.size() < needed) stored_.resize(needed, 0);
  int16_t size = 0;
  WGUserRecord ended = request;
  WGResult result = WGEndEnroll(transaction_, stored_.data(), &size, &ended);
  if (result == WG_OK) {
    Message((UserIdText(request) + QStringLiteral("\nEnroll successful")).toStdString());
  } else {
    Message("Enroll failed");
  }
  // The bar went up with each view taken; it starts from empty for the next enrollment.
  progress_->SetPos(0);
  SetPlainTitle();
}

void CMainFrame::ValidateId(bool callback) {
  UserIdDlg dialog(this, UserIdDlg::Mode::kId);
  if (desktop::RunDialog(dialog) != QDialog::Accepted) {
    SetPlainTitle();
    return;
  }
  WGUserRecord user = RequestRecord(dialog.name());
  // The id is checked through the basic user walk before a transaction is begun for it.
  if (!UserEnrolled(user)) {
    Message("The specified User ID \"" + dialog.name().toStdString() +
            "\" does not exist in the database, please try again.");
    return;
  }
  if (callback) Target::frame = this;
  transaction_ = WGBeginValidateID(callback ? Target::Deliver : nullptr, 0, &user, &options_);
  if (!transaction_) {
    BeginFailed();
    return;
  }
  if (!Wait(callback)) return;
  ShowResult(WGEndValidateID(transaction_), UserIdText(user));
}

void CMainFrame::Verify(bool callback, bool reduced) {
  // The stored template exists only after an enrollment in this run of the process.
  if (stored_.empty()) {
    Message("You must enroll before attempting a match");
    return;
  }
  std::vector<uint8_t> small;
  const uint8_t* record = stored_.data();
  if (reduced) {
    // The reduced form goes into its own buffer; stored_ keeps the normal one.
    small.resize(WGGetSmallReferenceTemplateSize());
    if (WGConvertNormalReferenceTemplateToSmall(small.data(), stored_.data()) != WG_OK) {
      Message("Normal temlplate can not be converted to small template, aborting.");
      return;
    }
    record = small.data();
  }
  if (callback) Target::frame = this;
  // The transaction is given a list with one template in it.
  const uint8_t* records[] = {record};
  transaction_ = WGBeginVerify(callback ? Target::Deliver : nullptr, 0, records, 1, &options_);
  small.clear();
  if (!transaction_) {
    BeginFailed();
    return;
  }
  if (!Wait(callback)) return;
  int16_t matchValue = 0;
  ShowResult(WGEndVerify(transaction_, &matchValue), QString());
}

void CMainFrame::Identify(bool callback) {
  if (callback) Target::frame = this;
  // Identification needs no id: the result names the user it matched.
  transaction_ = WGBeginIdentify(callback ? Target::Deliver : nullptr, 0, &options_);
  if (!transaction_) {
    BeginFailed();
    return;
  }
  if (!Wait(callback)) return;
  WGUserRecord user;
  // A zeroed record, so that an empty name reads as no user when the call fills in nothing.
  memset(&user, 0, sizeof user);
  user.uiRecordSize = WG_USER_RECORD_SIZE;
  WGResult result = WGEndIdentify(transaction_, &user);
  ShowResult(result, UserIdText(user));
}

bool CMainFrame::Wait(bool callback) {
  // While set, the transaction commands are disabled and a close aborts the transaction.
  Flags().active = true;
  if (callback) {
    CallbackWait();
  } else {
    PolledWait();
  }
  Flags().active = false;
  // A close needs no box here, and the display layer has already boxed and cleared a time-out.
  if (Flags().closing || Flags().timedOut) return false;
  if (!Flags().ended) {
    SetPlainTitle();
    return false;
  }
  return true;
}

void CMainFrame::PolledWait() {
  WGEventMessage* message = nullptr;
  while (!Flags().timedOut && !Flags().ended) {
    // A null message only pumps, which runs any queued flag task, so the loop sees the ended flag
    // on the pass after the display layer queued it.
    uint16_t type = ShowTransactionMessage(message);
    message = nullptr;
    // Once a message in the completing range has been shown, nothing more is fetched; the loop
    // only pumps until the ended flag arrives.
    if (type < WG_MSG_TRANSACTION_COMPLETE || type > WG_MSG_TRANSACTION_COMPLETE_LAST) {
      if (Flags().closing) return;
      message = WGContinueTransaction(transaction_);
      // The loop sleeps only when the fetch gave nothing, so a burst of messages is drained
      // without pauses.
      if (!message) std::this_thread::sleep_for(kWaitStep);
    }
    if (Flags().closing) {
      // A message fetched as the window closed is given back unshown.
      if (message) WGReleaseMessage(message);
      return;
    }
  }
  // The display is cleared only when the transaction ended normally; a time-out has cleared it
  // already.
  if (!Flags().closing && !Flags().timedOut) ClearDisplay();
}

void CMainFrame::CallbackWait() {
  while (!Flags().closing && !Flags().timedOut && !Flags().ended) {
    // Pumping runs the tasks queued by the deliveries, which update the display and raise the
    // flags this loop checks.
    desktop::PumpMessages();
    std::this_thread::sleep_for(kWaitStep);
  }
  // Cleared before the result is collected, so the frame stops being the callback target.
  Target::frame = nullptr;
  if (!Flags().closing && !Flags().timedOut) ClearDisplay();
}

void CMainFrame::ClearDisplay() {
  status_->Clear();
  prompt_->Clear();
  fingerprint_->Withdraw();
}

void CMainFrame::BeginFailed() {
  // The text starts empty, so the box is blank when the library writes no details.
  char details[WG_RESULT_DETAILS_TEXT_SIZE] = "";
  uint32_t flags = 0;
  WhorlgateGetResultDetails(details, &flags);
  Message(details);
  SetPlainTitle();
}

void CMainFrame::ShowResult(WGResult result, const QString& name) {
  // After a close, the result is dropped without a box.
  if (Flags().closing) return;
  int16_t code = static_cast<int16_t>(result);
  std::string text;
  // A match is worded first; an empty name becomes "User".
  if (code == WG_MATCH) {
    text = (name.isEmpty() ? std::string("User") : name.toStdString()) +
           " Validated - Access Granted ";
  } else if (code >= 0 && static_cast<size_t>(code) < std::size(kResultTexts)) {
    text = kResultTexts[code];
  } else {
    // The fixed text is 26 characters and an int16_t needs at most 6 more, so 64 bytes leaves room
    // to spare.
    char unknown[64];
    snprintf(unknown, sizeof unknown, "Unknown Result returned - %d", code);
    text = unknown;
  }
  Message(text);
  SetPlainTitle();
}

void CMainFrame::Message(const std::string& text) {
  desktop::ShowMessage(this, {text, kAppTitle});
}

void CMainFrame::SetPlainTitle() {
  setWindowTitle(QString::fromLatin1(kPlainTitle));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Set first, so the wait loop this close interrupted stops once pumping resumes.
  Flags().closing = true;
  // Only a waiting transaction is aborted; `active` is cleared so that the abort happens only
  // once.
  if (Flags().active) {
    Flags().active = false;
    WGAbortTransaction(transaction_);
    Message("Transaction Cancelled by user");
  }
  QMainWindow::closeEvent(event);
}
