/*
 * The frame owns the library state: the context handle, the stream flag, the saved template and
 * the user id and name. Menu commands arrive through OnCommand, and OnUpdateCommand enables them
 * from that state, so the stream calls can only go Initialize, Open, Close, Terminate. The image
 * timer polls the stream every 250 ms while it is open and passes each image to display_. The
 * display timer copies the stream flag into displayOn_ and shows "No finger." once a second passes
 * without an image. The blocking user calls run through Capture with the window hidden, and their
 * outcome goes through Report.
 */
#include "demos/basic/main_window.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cstring>

#include "demos/basic/image_size_dlg.h"
#include "demos/basic/image_state_wnd.h"
#include "demos/basic/resource_ids.h"
#include "demos/basic/result_boxes.h"
#include "demos/basic/user_id_dlg.h"
#include "demos/basic/user_list_dlg.h"
#include "demos/common/about_box.h"
#include "platform/desktop/modal.h"
#include "platform/time.h"

namespace {

constexpr desktop::MenuItem kMenu[] = {
    {"&File", "&Exit", kCmdExit},
    {"Whorl&gate", "Set User ID", kCmdSetUserId},
    {"Whorl&gate", "&Enroll", kCmdEnroll},
    {"Whorl&gate", "&Identify User", kCmdIdentify},
    {"Whorl&gate", "&Validate User ID", kCmdValidateId},
    {"Whorl&gate", "Validate User &Finger", kCmdValidateFinger},
    {"Whorl&gate", "&List Users", kCmdListUsers},
    {"Whorl&gate", "&Delete User", kCmdDeleteUser},
    {"Whorl&gate", nullptr, 0},
    {"Whorl&gate", "&Demo Image Streaming", kCmdDemoStreaming},
    {"&Image API", "&Initialize Whorlgate", kCmdInitialize},
    {"&Image API", "&Open Image Stream", kCmdOpenStream},
    {"&Image API", "&Close Image Stream", kCmdCloseStream},
    {"&Image API", "&Terminate Whorlgate", kCmdTerminate},
    {"&Image API", nullptr, 0},
    {"&Image API", "&Show Image State", kCmdShowImageState},
    {"&Image API", "S&et Image Size", kCmdSetImageSize},
    {"&Help", "&About WhorlgateAPIDemo...", kCmdAbout},
};

constexpr char kTitle[] = "Whorlgate API Demo";

// Timer 1 fetches the stream's image; timer 2 notices that none has come for a while.
constexpr int kImageTimer = 1;
// The display timer runs from construction on. The image timer runs only between opening and
// closing the stream.
constexpr int kDisplayTimer = 2;
constexpr int kTimerPeriodMs = 250;
// One second is four display ticks without an image.
constexpr uint32_t kNoFingerAfterMs = 1000;

// The finger number every enrollment of the demo asks for.
constexpr int16_t kEnrollFinger = 99;

// The client area at start, and after a change of image size: room for the 500 DPI bitmap
// (272 pixels) or the 1000 DPI one (528), with a margin.
constexpr int kStartClientSide = 307;
// 308 leaves 36 pixels around the 272-pixel bitmap. 564 leaves the same 36 pixels around the
// 528-pixel one.
constexpr int kClientSide = 308;
constexpr int kLargeClientSide = 564;

// The text cut to fit a record field of `field` bytes with its terminating zero, at a
// character boundary.
std::string FitField(std::string text, size_t field) {
  // Text shorter than the field fits with its zero. Otherwise it keeps at most field - 1 bytes, so
  // with a field of 4, "abcd" becomes "abc".
  if (text.size() < field) return text;
  size_t end = field - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

// The frame's client area: white, as a window's background is, and painted by the frame.
class CMainWindow::Client : public QWidget {
 public:
  explicit Client(CMainWindow* frame) : QWidget(frame), frame_(frame) {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);
  }

 protected:
  // The client widget has no drawing of its own, so the frame decides what is painted.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    frame_->PaintClient(painter);
  }

 private:
  CMainWindow* frame_;
};

CMainWindow::CMainWindow()
    : commands_(
          this, [this](int command) { OnCommand(command); },
          [this](int command, desktop::CommandState& state) { OnUpdateCommand(command, state); }),
      timers_(this, [this](int id) { OnTimer(id); }),
      client_(new Client(this)) {
  setWindowTitle(QString::fromUtf8(kTitle));
  setWindowIcon(demo::DemoIcon());
  commands_.BuildMenuBar(kMenu);
  setCentralWidget(client_);
  // The window system draws the borders and the caption outside this size, so what is left
  // is the client area below the menu bar.
  const int menuBarHeight = menuWidget()->heightForWidth(kStartClientSide);
  const int captionHeight = style()->pixelMetric(QStyle::PM_TitleBarHeight);
  move(50, 50);
  resize(kStartClientSide, kStartClientSide + 2 * menuBarHeight - captionHeight);
  // Only the display timer starts here. The image timer waits for the stream to open.
  timers_.Set(kDisplayTimer, kTimerPeriodMs);
}

// The stream, if open, is closed before its context, the reverse of the order in which they were
// opened.
CMainWindow::~CMainWindow() {
  timers_.Kill(kImageTimer);
  timers_.Kill(kDisplayTimer);
  if (context_ != 0) {
    if (streamOpen_) WhorlgateCloseStream(context_);
    WhorlgateClose(context_);
  }
}

// List Users and About open their dialogs inline. Any other unknown command is ignored.
void CMainWindow::OnCommand(int command) {
  switch (command) {
    case kCmdExit:
      close();
      break;
    case kCmdSetUserId:
      OnSetUserId();
      break;
    case kCmdEnroll:
      OnEnroll();
      break;
    case kCmdIdentify:
      OnIdentify();
      break;
    case kCmdValidateId:
      OnValidateId();
      break;
    case kCmdValidateFinger:
      OnValidateFinger();
      break;
    case kCmdListUsers: {
      CUserListDlg dialog(this);
      desktop::RunDialog(dialog);
      break;
    }
    case kCmdDeleteUser:
      OnDeleteUser();
      break;
    case kCmdDemoStreaming:
      OnDemoStreaming();
      break;
    case kCmdInitialize:
      OnInitialize();
      break;
    case kCmdOpenStream:
      OnOpenStream();
      break;
    case kCmdCloseStream:
      OnCloseStream();
      break;
    case kCmdTerminate:
      OnTerminate();
      break;
    case kCmdShowImageState:
      OnShowImageState();
      break;
    case kCmdSetImageSize:
      OnSetImageSize();
      break;
    case kCmdAbout: {
      demo::AboutBox about(this, QStringLiteral("About WhorlgateAPIDemo"),
                           {QStringLiteral("Whorlgate API Demo"), QStringLiteral("Version 3.2")});
      desktop::RunDialog(about);
      break;
    }
    default:
      break;
  }
}

// Because Terminate requires the stream to be closed and Open requires a context, the stream
// commands can only be used in order. busy_ greys out all four of them while a stream call runs.
void CMainWindow::OnUpdateCommand(int command, desktop::CommandState& state) {
  switch (command) {
    case kCmdEnroll:
    case kCmdValidateId:
    case kCmdDeleteUser:
      state.enabled = !userId_.empty();
      break;
    case kCmdValidateFinger:
      state.enabled = TemplateSaved();
      break;
    case kCmdDemoStreaming:
      state.checked = demoStreaming_;
      break;
    case kCmdInitialize:
      state.enabled = !busy_ && context_ == 0;
      break;
    case kCmdOpenStream:
      state.enabled = !busy_ && context_ != 0 && !streamOpen_;
      break;
    case kCmdCloseStream:
      state.enabled = !busy_ && streamOpen_;
      break;
    case kCmdTerminate:
      state.enabled = !busy_ && context_ != 0 && !streamOpen_;
      break;
    case kCmdShowImageState:
      // The window is checked while it exists and is visible.
      state.checked = imageState_ && !imageState_->isHidden();
      break;
    default:
      break;  // always enabled
  }
}

// conclude runs before show(), so any message box it opens appears while the window is still
// hidden.
template <typename Call, typename Conclude>
void CMainWindow::Capture(Call call, Conclude conclude) {
  hide();
  conclude(call());
  show();
}

// A result other than `expected`, including a success code nobody asked for, goes to ReportResult.
void CMainWindow::Report(WGResult result, WGResult expected, const std::string& success) {
  if (result == expected) {
    ShowBox(this, success);
  } else {
    ReportResult(this, result);
  }
}

// busy_ is set only for the length of the call. OnUpdateCommand reads it to disable the stream
// commands.
template <typename Call>
auto CMainWindow::Busy(Call call) {
  busy_ = true;
  auto result = call();
  busy_ = false;
  return result;
}

// The record starts zeroed, so the copied bytes are followed by zeros. FitField has already cut
// both strings to leave room for the terminating zero. Without the display name, that field stays
// empty.
WGUserRecord CMainWindow::Record(bool withDisplayName) const {
  WGUserRecord record = {};
  record.uiRecordSize = WG_USER_RECORD_SIZE;
  memcpy(record.szUserID, userId_.data(), userId_.size());
  if (withDisplayName) memcpy(record.szDisplayName, displayName_.data(), displayName_.size());
  return record;
}

// Cancelling keeps the previous id and name. An empty user id leaves Enroll, Validate User ID and
// Delete User disabled.
void CMainWindow::OnSetUserId() {
  CUserIdDlg dialog(this);
  if (desktop::RunDialog(dialog) != QDialog::Accepted) return;
  userId_ = FitField(dialog.UserId(), WG_USER_ID_LENGTH);
  displayName_ = FitField(dialog.DisplayName(), WG_DISPLAY_NAME_LENGTH);
  if (displayName_.empty()) displayName_ = userId_;
}

// The first call, with no buffer, only asks for the template size. If it fails, enrollment does
// not start and nothing is reported.
void CMainWindow::OnEnroll() {
  int16_t size = 0;
  if (WhorlgateEnroll(nullptr, 0, nullptr, 0, &size, nullptr) != WG_OK) return;
  // A negative size becomes an empty buffer rather than a huge one.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int16_t>(size, 0)));
  const WGUserRecord user = Record(true);
  int16_t length = 0;
  Capture(
      [&] { return WhorlgateEnroll(&user, kEnrollFinger, buffer.data(), size, &length, nullptr); },
      [&](WGResult result) {
        // The blocking enrollment answers "no match" for a finger that is new, and enrolls it.
        if (result == WG_NO_MATCH) {
          template_ = std::move(buffer);
        } else {
          // Any other result drops the saved template, which also disables Validate User Finger.
          template_.clear();
        }
        Report(result, WG_NO_MATCH, userId_ + " enrolled");
      });
}

void CMainWindow::OnIdentify() {
  WGUserRecord found = {};
  found.uiRecordSize = WG_USER_RECORD_SIZE;
  Capture([&] { return WhorlgateIdentify(&found, nullptr); },
          [&](WGResult result) {
            // strnlen stops at the array's end, so a name that fills the field without a zero is
            // still read within bounds.
            std::string userId(found.szUserID, strnlen(found.szUserID, sizeof found.szUserID));
            Report(result, WG_MATCH, userId + " found");
          });
}

void CMainWindow::OnValidateId() {
  const WGUserRecord user = Record(true);
  Capture([&] { return WhorlgateValidateID(&user, nullptr); },
          [&](WGResult result) { Report(result, WG_MATCH, userId_ + " verified"); });
}

// The menu is already disabled without a template. This check also covers a call made some other
// way.
void CMainWindow::OnValidateFinger() {
  if (template_.empty()) {
    ShowBox(this, "No template saved to validate with");
    return;
  }
  Capture([&] { return WhorlgateValidateFingers(template_.data(), nullptr); },
          [&](WGResult result) { Report(result, WG_MATCH, userId_ + " Template matched"); });
}

// The delete request carries only the user id. A successful delete also drops the saved template.
void CMainWindow::OnDeleteUser() {
  desktop::MessageRequest question;
  question.text = "User ID = " + userId_ + "\n\n" +
                  "Are you sure you want to remove this user from the data store?";
  question.caption = kTitle;
  question.buttons = desktop::MessageButtons::kOkCancel;
  question.icon = desktop::MessageIcon::kQuestion;
  if (desktop::ShowMessage(this, question) != desktop::Answer::kOk) return;
  const WGUserRecord user = Record(false);
  WGResult result = WhorlgateDeleteUser(&user);
  if (result == WG_OK) template_.clear();
  Report(result, WG_OK, userId_ + " deleted");
}

// A zero handle means failure, so context_ changes only on success.
void CMainWindow::OnInitialize() {
  WGContextHandle context = Busy([] { return WhorlgateInit(nullptr); });
  if (context == 0) {
    ShowDetailsBox(this);
    return;
  }
  context_ = context;
}

// On success the bitmap is remade for the current size, and polling starts.
void CMainWindow::OnOpenStream() {
  if (Busy([this] { return WhorlgateOpenStream(context_, 0); }) != WG_OK) {
    ShowDetailsBox(this);
    streamOpen_ = false;
    return;
  }
  streamOpen_ = true;
  display_.Reallocate(imageSize_);
  timers_.Set(kImageTimer, kTimerPeriodMs);
}

// The image timer stops right away. The next display tick clears displayOn_ and repaints.
void CMainWindow::OnCloseStream() {
  if (Busy([this] { return WhorlgateCloseStream(context_); }) != WG_OK) {
    ShowDetailsBox(this);
    return;
  }
  streamOpen_ = false;
  timers_.Kill(kImageTimer);
  demoStreaming_ = false;
}

void CMainWindow::OnTerminate() {
  if (Busy([this] { return WhorlgateClose(context_); }) != WG_OK) {
    ShowDetailsBox(this);
    return;
  }
  context_ = 0;
}

// This is a toggle. Turning it on switches to 1000 DPI, enlarges the window, initializes if needed
// and opens the stream. Turning it off returns to 500 DPI and closes the stream and the context.
void CMainWindow::OnDemoStreaming() {
  if (demoStreaming_) {
    imageSize_ = kImageSize500Dpi;
    ApplySizeRule();
    if (streamOpen_) OnCloseStream();
    if (context_ != 0) OnTerminate();
    demoStreaming_ = false;
    return;
  }
  imageSize_ = kImageSize1000Dpi;
  ApplySizeRule();
  if (context_ == 0) OnInitialize();
  if (streamOpen_) {
    // With the stream already open, only the bitmap has to change size.
    display_.Reallocate(imageSize_);
  } else {
    OnOpenStream();
  }
  demoStreaming_ = true;
}

// The window is created on first use as a child of the client area. After that the command only
// toggles its visibility.
void CMainWindow::OnShowImageState() {
  if (!imageState_) {
    imageState_ = new CImageStateWnd(client_, frameGeometry().width());
    imageState_->show();
  } else {
    imageState_->setVisible(imageState_->isHidden());
  }
}

// A stream that is closed gets its bitmap remade for the new size when it is opened.
void CMainWindow::OnSetImageSize() {
  CImageSizeDlg dialog(this, imageSize_);
  if (desktop::RunDialog(dialog) != QDialog::Accepted) return;
  imageSize_ = dialog.Setting();
  ApplySizeRule();
  if (streamOpen_) display_.Reallocate(imageSize_);
}

// The height adds the menu bar's height at that width, so the area below it is side x side: 564 at
// 1000 DPI, 308 otherwise.
void CMainWindow::ApplySizeRule() {
  // Only the size changes: the window stays where it is, above what it was above, and does
  // not take the focus.
  const int side = imageSize_ == kImageSize1000Dpi ? kLargeClientSide : kClientSide;
  resize(side, menuWidget()->heightForWidth(side) + side);
}

// The image timer fetches, shows and releases one image, then records when it came. A poll with no
// image leaves lastImageTick_ unchanged, so the no-finger countdown goes on.
void CMainWindow::OnTimer(int id) {
  if (id == kImageTimer) {
    uint8_t* image = Busy([this] { return WhorlgateGetCurrentImage(context_, 0, 0); });
    if (!image) return;
    ShowImage(image);
    if (Busy([&] { return WhorlgateReleaseImage(context_, image); }) != WG_OK) {
      ShowDetailsBox(this);
    }
    lastImageTick_ = platform::GetTickCount();
    return;
  }
  // A change of the stream flag reaches the screen on the next 250 ms tick.
  if (displayOn_ != streamOpen_) {
    displayOn_ = streamOpen_;
    client_->update();
  }
  // After the first time, display_.Show returns kNone for further nulls, so this costs nothing on
  // later ticks.
  if (platform::TickBudgetSpent(lastImageTick_, kNoFingerAfterMs)) ShowImage(nullptr);
}

void CMainWindow::ShowImage(const uint8_t* image) {
  switch (display_.Show(image, imageSize_)) {
    case ImageDisplay::Change::kNoBitmap:
      ShowBox(this, "AllocateDIB failed.");
      break;
    case ImageDisplay::Change::kRepaint:
      client_->update();
      break;
    case ImageDisplay::Change::kNone:
      break;
  }
}

// While displayOn_ is clear, only the white background shows.
void CMainWindow::PaintClient(QPainter& painter) {
  if (displayOn_) display_.Paint(painter, client_->rect(), imageSize_);
}
