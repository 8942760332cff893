/*
 * Keeps the last fingerprint image in display_ at the side of the chosen setting and paints it, or
 * an olive square when none is shown. ShowImage copies the library's raw image in, enlarges it in
 * place through work_ and updates the header's dimensions under lock_, then asks the window thread
 * to repaint. paintEvent and SaveBitmap read the same buffer and side under that lock.
 */
#include "demos/capture/fingerprint_window.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

#include "demos/capture/bitmap_file.h"
#include "demos/capture/image_sizes.h"
#include "platform/desktop/application.h"
#include "platform/desktop/dib.h"

namespace capture {
namespace {

constexpr size_t kDisplayBufferSize = static_cast<size_t>(kLargestSide) * kLargestSide;
const QColor kNoImage(128, 128, 0);

}  // namespace

FingerprintWindow::FingerprintWindow(QWidget* parent)
    : QWidget(parent),
      imageBufferSize_(std::min<size_t>(WGGetImageBufferSize(), kDisplayBufferSize)),
      display_(kDisplayBufferSize, 0),
      work_(kDisplayBufferSize, 0),
      shownSide_(WG_IMAGE_SIDE) {
  setWindowTitle(QStringLiteral("Fingerprint Window"));
  // The library fills the palette once; each image rewrites only its dimensions.
  static_assert(sizeof header_ == WG_BITMAP_HEADER_SIZE);
  WGBuildOSBmpHeader(0, reinterpret_cast<uint8_t*>(&header_));
}

void FingerprintWindow::SetImageSize(int setting) {
  const int side = kImageSizes[setting].side;
  resize(side, side);
  setting_ = setting;
  update();
}

bool FingerprintWindow::ShowImage(const uint8_t* imageBuffer) {
  {
    std::lock_guard guard(lock_);
    // imageBufferSize_ is capped at 512 x 512 bytes in the constructor, so this copy never runs
    // past display_.
    memcpy(display_.data(), imageBuffer, imageBufferSize_);
    const ImageSize& size = kImageSizes[setting_];
    header_.info.iWidth = size.side;
    // A negative height marks the rows as running from the top down, the order the buffer is in.
    header_.info.iHeight = -size.side;
    header_.info.uiImageSize = static_cast<uint32_t>(size.side * size.side);
    switch (size.resampling) {
      case Resampling::kNone:
        break;
      case Resampling::kThreeHalves:
        // Each enlargement reads from a copy, since its output overwrites display_; for
        // kDoubleTwice the 256-pixel result of the first pass is copied again as the source for
        // 512.
        work_ = display_;
        WhorlgateResample150(work_.data(), WG_IMAGE_SIDE, display_.data());
        break;
      case Resampling::kDouble:
        work_ = display_;
        WhorlgateResample200(work_.data(), WG_IMAGE_SIDE, display_.data());
        break;
      case Resampling::kDoubleTwice:
        work_ = display_;
        WhorlgateResample200(work_.data(), WG_IMAGE_SIDE, display_.data());
        work_ = display_;
        WhorlgateResample200(work_.data(), 2 * WG_IMAGE_SIDE, display_.data());
        break;
    }
    shownSide_ = size.side;
  }
  // This is set after the lock is released; paintEvent checks it first and draws only the
  // background until an image has come.
  present_ = true;
  desktop::RunOnWindowThread(this, [this] { update(); });
  return true;
}

void FingerprintWindow::Withdraw() {
  // exchange returns the old value, so a window that is already blank gets no repaint.
  if (!present_.exchange(false)) return;
  desktop::RunOnWindowThread(this, [this] { update(); });
}

int FingerprintWindow::shownSide() const {
  std::lock_guard guard(lock_);
  return shownSide_;
}

bool FingerprintWindow::SaveBitmap(const QString& path) const {
  std::lock_guard guard(lock_);
  // The shown image's own side: the setting may have changed since it came.
  return WriteGreyBitmap(path, display_.data(), static_cast<uint32_t>(shownSide_));
}

void FingerprintWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kNoImage);
  if (!present_) return;
  std::lock_guard guard(lock_);
  desktop::StretchDib(painter, QRect(0, 0, shownSide_, shownSide_), header_, display_.data());
}

}  // namespace capture
