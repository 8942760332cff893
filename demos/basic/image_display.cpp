/*
 * Turns each image from the stream into something the client area can draw. Show runs the sensor
 * image through zero, one or two resampling steps chosen by the setting, each step writing the
 * next member buffer. It then converts the last result into bitmap_. Paint either writes "No
 * finger." or stretches that bitmap into the client rectangle. Reallocate, or Show when bitmap_ is
 * null, must have made bitmap_ at the same setting later passed to Show and Paint, because the
 * bitmap's side comes only from the setting.
 */
#include "demos/basic/image_display.h"

#include <QPainter>
#include <QRect>

#include <iterator>

#include "platform/desktop/dib.h"
#include "whorlgate.h"

namespace {

using Resampler = WGResult (*)(const uint8_t* pSource, uint16_t uiSide, uint8_t* pDest);

// One enlargement and the side of its result; the first writes the first buffer, the second
// the second.
struct Enlargement {
  // Null marks the end of the steps, so an empty entry stops the chain.
  Resampler resample;
  uint16_t side;
};

// The bitmap side is the final image side plus the 8-pixel margin on each side: 256 + 16 = 272 at
// 500 DPI, 128 + 16 = 144 at 250 DPI.
struct ImageSize {
  uint16_t bitmapSide;
  Enlargement steps[2];
};

// Indexed by setting. The bitmap leaves a black margin of 8 pixels around the image.
const ImageSize kImageSizes[] = {
    {144, {}},                                                          // 250 DPI
    {208, {{WhorlgateResample150, 192}}},                               // 375 DPI
    {272, {{WhorlgateResample200, 256}}},                               // 500 DPI
    {528, {{WhorlgateResample200, 256}, {WhorlgateResample200, 512}}},  // 1000 DPI
};

// Where the bitmap goes when the client area cannot hold it whole.
constexpr int kCrampedOrigin = 20;

}  // namespace

// The setting indexes the table directly, so it must be one of the four image size settings.
int BitmapSide(int setting) {
  return kImageSizes[setting].bitmapSide;
}

ImageDisplay::~ImageDisplay() {
  WhorlgateDeleteOSBitmap(bitmap_);
}

// When the allocation fails, bitmap_ stays null and the next Show tries again at its own setting.
void ImageDisplay::Reallocate(int setting) {
  WhorlgateDeleteOSBitmap(bitmap_);
  bitmap_ = WhorlgateAllocOSBitmap(static_cast<uint16_t>(BitmapSide(setting)));
}

ImageDisplay::Change ImageDisplay::Show(const uint8_t* image, int setting) {
  // A second null in a row reports kNone, so the timer that keeps sending null does not repaint on
  // every tick.
  if (!image && noFinger_) return Change::kNone;
  if (!bitmap_) {
    bitmap_ = WhorlgateAllocOSBitmap(static_cast<uint16_t>(BitmapSide(setting)));
    if (!bitmap_) return Change::kNoBitmap;
  }
  if (!image) {
    noFinger_ = true;
    return Change::kRepaint;
  }
  const uint8_t* shown = image;
  uint16_t side = WG_IMAGE_SIDE;
  uint8_t* buffers[] = {firstBuffer_.data(), secondBuffer_.data()};
  // Trace at 1000 DPI: 128 becomes 256 in firstBuffer_, then 256 becomes 512 in secondBuffer_, and
  // the 528 bitmap frames it. At 250 DPI the first step is empty, so the raw image is shown.
  for (size_t i = 0; i < std::size(buffers); ++i) {
    const Enlargement& step = kImageSizes[setting].steps[i];
    if (!step.resample) break;
    // Each step reads the previous output. The buffer sizes, 256 squared and 512 squared, bound
    // the sides the steps may produce.
    step.resample(shown, side, buffers[i]);
    shown = buffers[i];
    side = step.side;
  }
  // The bitmap was sized for this setting, so `side` plus the margin must equal
  // BitmapSide(setting).
  WhorlgateConvertRawImageToOSBmp(bitmap_, shown, side);
  noFinger_ = false;
  return Change::kRepaint;
}

// The no-finger text takes priority over any bitmap still held.
void ImageDisplay::Paint(QPainter& painter, const QRect& client, int setting) const {
  if (noFinger_) {
    painter.drawText(client, Qt::AlignCenter, QStringLiteral("No finger."));
    return;
  }
  if (!bitmap_) return;
  const int side = BitmapSide(setting);
  QPoint origin(kCrampedOrigin, kCrampedOrigin);
  // The bitmap is centred only when it fits. In a 308 x 308 client at 500 DPI, (308 - 272) / 2
  // puts it at (18, 18). Otherwise it sits at (20, 20) and is clipped.
  if (client.width() >= side && client.height() >= side) {
    origin = QPoint((client.width() - side) / 2, (client.height() - side) / 2);
  }
  // The bitmap's buffer begins with its header, and the pixels start WG_OS_BITMAP_PIXEL_OFFSET
  // bytes in.
  desktop::StretchDib(painter, QRect(client.topLeft() + origin, QSize(side, side)),
                      *reinterpret_cast<const WGBitmapHeader*>(bitmap_),
                      bitmap_ + WG_OS_BITMAP_PIXEL_OFFSET);
}
