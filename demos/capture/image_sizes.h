// The resolutions the capture tool shows and saves its images at. The sensor's 128 x 128
// picture is taken at 250 DPI; the larger sizes are enlargements of it.
#pragma once

#include <iterator>

namespace capture {

enum class Resampling {
  kNone,
  kThreeHalves,  // WhorlgateResample150
  kDouble,       // WhorlgateResample200
  kDoubleTwice,  // WhorlgateResample200, 128 -> 256 -> 512
};

struct ImageSize {
  int dpi;
  int side;  // of the shown and saved image, in pixels
  Resampling resampling;
  int panelOffset;  // where the buttons and text windows start, right of the largest image
};

// By image size setting; 0 is the start value.
inline constexpr ImageSize kImageSizes[] = {
    {250, 128, Resampling::kNone, 178},
    {375, 192, Resampling::kThreeHalves, 247},
    {500, 256, Resampling::kDouble, 306},
    {1000, 512, Resampling::kDoubleTwice, 562},
};

inline constexpr int kImageSizeCount = static_cast<int>(std::size(kImageSizes));
// The one setting that needs the whole screen.
inline constexpr int kLargestImageSize = kImageSizeCount - 1;
inline constexpr int kLargestSide = 512;

}  // namespace capture
