/*
 * Drives image acquisition for the capture panel. StartAcquire begins a transaction and starts a
 * 100 ms timer whose OnTick polls it, hands each message to ShowTransactionMessage for the prompt,
 * status and fingerprint windows, and fetches the image on completion. The first completed image
 * starts a second acquisition; after the second, the panel returns to idle and offers to save the
 * image to outputFile_. acquisition_ is 0 whenever no transaction runs. Stop, which Cancel,
 * NoFinger and AcquireFailed all call, resets the timer, the buttons and completed_ to their idle
 * state.
 */
#include "demos/capture/capture_panel.h"

#include <QDir>
#include <QPainter>

#include <vector>

#include "demos/capture/image_sizes.h"
#include "demos/capture/resource.h"
#include "platform/desktop/controls.h"
#include "platform/desktop/modal.h"

namespace capture {
namespace {

constexpr int kPollTimer = 1;
constexpr int kPollPeriodMs = 100;

const QColor kPromptBackground(129, 245, 252);
const QColor kPromptText(0, 0, 0);
const QColor kStatusBackground(255, 213, 213);
const QColor kStatusText(0, 0, 160);

uint32_t BeginAcquisition() {
  return WGBeginAcquireImage(nullptr, 0, 0, nullptr);
}

}  // namespace

QString DefaultOutputFile() {
  return QDir::homePath() + QStringLiteral("/WhorlgateImage.BMP");
}

CapturePanel::CapturePanel(QWidget* frame)
    : QFrame(frame),
      frame_(frame),
      timers_(this,
              [this](int id) {
                // Only the poll timer is ever set; any other id is ignored.
                if (id == kPollTimer) OnTick();
              }),
      outputFile_(DefaultOutputFile()) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  start_ = new QPushButton(QStringLiteral("Start Image Acquire"), this);
  desktop::SetControlId(start_, kIdStartAcquire);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  desktop::SetControlId(cancel_, kIdCancel);
  cancel_->setEnabled(false);
  prompt_ = new MessageWindow(this, kPromptBackground, kPromptText);
  status_ = new MessageWindow(this, kStatusBackground, kStatusText);
  fingerprint_ = new FingerprintWindow(this);
  desktop::SetControlId(fingerprint_, kIdFingerprintWindow);
  connect(start_, &QPushButton::clicked, this, [this] { StartAcquire(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  targets_ = {frame_, kAppTitle, fingerprint_, status_, prompt_, nullptr, nullptr};
  SetImageSize(0);
}

CapturePanel::~CapturePanel() {
  // The server is not left acquiring for a window that is gone.
  if (acquisition_) WGAbortTransaction(acquisition_);
}

QRect CapturePanel::Client(int left, int top, int right, int bottom) const {
  const int border = frameWidth();
  // Right and bottom are exclusive, so 1 is taken off to give Qt's inclusive corner, and every
  // corner is shifted inside the frame border; with border 1, Client(180, 17, 379, 36) covers x
  // 181 to 379 and y 18 to 36.
  return QRect(QPoint(left + border, top + border),
               QPoint(right - 1 + border, bottom - 1 + border));
}

void CapturePanel::SetImageSize(int setting) {
  // setting must be a valid index into kImageSizes; it is not range-checked here.
  const ImageSize& size = kImageSizes[setting];
  fingerprint_->SetImageSize(setting);
  fingerprint_->move(frameWidth(), frameWidth());
  const int a = size.panelOffset;
  // paintEvent reads this offset to draw the box around the buttons and text windows.
  offset_ = a;
  start_->setGeometry(Client(a + 2, 17, a + 201, 36));
  cancel_->setGeometry(Client(a + 202, 17, a + 301, 36));
  prompt_->setGeometry(Client(a + 2, 37, a + 299, 136));
  status_->setGeometry(Client(a + 2, 137, a + 299, 235));
  update();
}

void CapturePanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::black);
  painter.setBrush(Qt::white);
  // A rectangle's outline lies inside its right and bottom edges, which are exclusive.
  const QRect around = Client(offset_ + 1, 16, offset_ + 301, 236);
  painter.drawRect(around.adjusted(0, 0, -1, -1));
}

void CapturePanel::StartAcquire() {
  // A running acquisition is aborted first, which also resets completed_, so the new run again
  // takes two images.
  if (acquisition_) Stop();
  acquisition_ = BeginAcquisition();
  if (!acquisition_) {
    desktop::ShowMessage(frame_,
                         {"WGImageCapture was not able to initialize image streaming.", "Error",
                          desktop::MessageButtons::kOk, desktop::MessageIcon::kWarning});
    return;
  }
  // The timer and buttons change only once the transaction exists, so a failed start on an idle
  // panel leaves it as it was.
  timers_.Set(kPollTimer, kPollPeriodMs);
  start_->setEnabled(false);
  cancel_->setEnabled(true);
  // The last image is taken down while the new acquisition runs.
  fingerprint_->Withdraw();
}

void CapturePanel::Cancel() {
  Stop();
  prompt_->Clear();
  status_->Clear();
}

void CapturePanel::Stop() {
  if (acquisition_) {
    WGAbortTransaction(acquisition_);
    acquisition_ = 0;
  }
  timers_.Kill(kPollTimer);
  start_->setEnabled(true);
  cancel_->setEnabled(false);
  completed_ = 0;
}

void CapturePanel::OnTick() {
  if (!acquisition_) return;
  WGEventMessage* message = WGContinueTransaction(acquisition_);
  // A null message means nothing has happened yet; the next tick asks again.
  if (!message) return;
  // Every message is shown before its type is examined, so the timeout and completion texts also
  // reach the windows.
  const uint16_t type = demo::ShowTransactionMessage(demo::kCaptureToolRules, targets_, message);
  if (type == WG_MSG_TIMEOUT) {
    NoFinger();
    return;
  }
  if (type != WG_MSG_ACQUIRE_COMPLETE) return;
  // The buffer is sized by the library rather than by the shown side, since the raw image is
  // fetched before any enlargement.
  std::vector<uint8_t> image(WGGetImageBufferSize());
  if (WGEndAcquireImage(acquisition_, image.data()) != WG_OK) {
    AcquireFailed();
    return;
  }
  fingerprint_->ShowImage(image.data());
  // The transaction is over once its image is fetched, so it is cleared here rather than aborted
  // by the Stop that may follow.
  acquisition_ = 0;
  // completed_ 0 means this was the first image, so it stays shown and a second acquisition
  // begins; 1 means the second has come, so the run ends with the save question.
  if (completed_ > 0) {
    Stop();
    if (desktop::ShowMessage(frame_, {"Would you like to save this image to the selected file?",
                                      kAppTitle, desktop::MessageButtons::kYesNo,
                                      desktop::MessageIcon::kQuestion}) == desktop::Answer::kYes) {
      Save();
    }
    prompt_->Clear();
    status_->Clear();
    return;
  }
  ++completed_;
  acquisition_ = BeginAcquisition();
  // If the second start fails, the run ends as an error while the first image stays on show.
  if (!acquisition_) AcquireFailed();
}

void CapturePanel::AcquireFailed() {
  Stop();
  desktop::ShowMessage(frame_,
                       {"An error has occured while trying to acquire the image, reset "
                        "the computer and try again.",
                        kAppTitle, desktop::MessageButtons::kOk, desktop::MessageIcon::kWarning});
}

void CapturePanel::NoFinger() {
  // The server stopped waiting and ended the acquisition: no image will come.
  Stop();
  prompt_->Clear();
  status_->Clear();
  desktop::ShowMessage(frame_,
                       {"No finger was placed on the sensor in time. Press Start Image "
                        "Acquire to try again.",
                        kAppTitle, desktop::MessageButtons::kOk, desktop::MessageIcon::kWarning});
}

void CapturePanel::Save() {
  // SaveBitmap writes the image last shown, which is the second of the run.
  if (fingerprint_->SaveBitmap(outputFile_)) return;
  desktop::ShowMessage(
      frame_,
      {"WGImageCapture could not write the image to the file " + outputFile_.toStdString() + ".",
       kAppTitle, desktop::MessageButtons::kOk, desktop::MessageIcon::kWarning});
}

}  // namespace capture
