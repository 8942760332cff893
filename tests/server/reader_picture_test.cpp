// A reader's picture brought to the kit's window: a round print of straight ridges, drawn on a
// light background at a reader's resolution, lands in the middle of the 128 x 128 window at
// 250 dpi, at its true size, dark ridges dark, and a picture smaller than the window is padded
// with its own background.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/reader_picture.h"

namespace {

using wg_fingers::kImageSide;

constexpr double kMmPerInch = 25.4;
constexpr int kBackground = 220;
constexpr double kRidgeMm = 0.45;  // a ridge and a valley
constexpr double kPrintRadiusMm = 5;

struct Canvas {
  double widthMm, heightMm;
  double printXMm, printYMm;  // the print's centre
};

// The canvas as a reader of `dpi` gives it.
std::vector<uint8_t> Draw(const Canvas& canvas, double dpi, int* width, int* height) {
  *width = static_cast<int>(canvas.widthMm / kMmPerInch * dpi);
  *height = static_cast<int>(canvas.heightMm / kMmPerInch * dpi);
  std::vector<uint8_t> pixels(static_cast<size_t>(*width) * *height);
  for (int y = 0; y < *height; ++y) {
    for (int x = 0; x < *width; ++x) {
      double mmX = (x + 0.5) * kMmPerInch / dpi, mmY = (y + 0.5) * kMmPerInch / dpi;
      bool print = std::hypot(mmX - canvas.printXMm, mmY - canvas.printYMm) < kPrintRadiusMm;
      double ridge = 0.5 + 0.5 * std::cos(2 * M_PI * (mmX + mmY) / std::sqrt(2) / kRidgeMm);
      pixels[static_cast<size_t>(y) * *width + x] =
          static_cast<uint8_t>(print ? 30 + 180 * ridge : kBackground);
    }
  }
  return pixels;
}

struct Found {
  double centreX, centreY;
  int printPixels;
  int darkest;
};

// Where the print is in a window: the pixels that are not the background.
Found Look(const wg_fingers::Image& window) {
  Found found{0, 0, 0, 255};
  for (int y = 0; y < kImageSide; ++y) {
    for (int x = 0; x < kImageSide; ++x) {
      int value = window[y * kImageSide + x];
      found.darkest = std::min(found.darkest, value);
      if (std::abs(value - kBackground) <= 2) continue;
      found.centreX += x;
      found.centreY += y;
      ++found.printPixels;
    }
  }
  if (found.printPixels) {
    found.centreX /= found.printPixels;
    found.centreY /= found.printPixels;
  }
  return found;
}

TEST(ReaderPictureTest, ThePrintLandsInTheMiddleAtItsTrueSizeAtAnyResolution) {
  // Off the centre of a reader larger than the window; then a reader smaller than the window.
  const Canvas canvases[] = {{30, 20, 19, 9}, {12, 11, 6, 5.5}};
  const double print = M_PI * std::pow(kPrintRadiusMm / kMmPerInch * 250, 2);
  for (const Canvas& canvas : canvases) {
    for (double dpi : {500.0, 569.0, 1000.0, 363.0, 250.0}) {
      int width = 0, height = 0;
      std::vector<uint8_t> pixels = Draw(canvas, dpi, &width, &height);
      Found found = Look(FitPicture(pixels.data(), width, height, dpi));
      EXPECT_NEAR(found.centreX, (kImageSide - 1) / 2.0, 1.5) << canvas.widthMm << " mm, " << dpi;
      EXPECT_NEAR(found.centreY, (kImageSide - 1) / 2.0, 1.5) << canvas.widthMm << " mm, " << dpi;
      EXPECT_NEAR(found.printPixels, print, print * 0.06) << canvas.widthMm << " mm, " << dpi;
      EXPECT_LT(found.darkest, 80) << "the ridges stay dark: " << dpi;
    }
  }
}

TEST(ReaderPictureTest, ABlankPictureIsPaddedWithItsOwnGrey) {
  // 150 x 100 at 250 dpi: no print, and rows above and below to pad.
  std::vector<uint8_t> blank(300 * 200, 190);
  wg_fingers::Image window = FitPicture(blank.data(), 300, 200, 500);
  for (uint8_t pixel : window) ASSERT_EQ(pixel, 190);
}

}  // namespace
