// The first stage: from the sensor's grey levels to a clean picture of the ridges. The ridge
// flow and the ridge period are measured, the print is told from the background, and a filter
// tuned to the local flow and period (an even Gabor filter) brings the ridges out of pores,
// scars, dry breaks and noise.
#pragma once

#include <array>
#include <cstdint>

#include "bii/features.h"

namespace bii {

struct Enhanced {
  std::array<float, kPixels> image;        // grey levels, local mean removed, contrast evened
  std::array<float, kPixels> orientation;  // ridge direction, modulo pi
  std::array<float, kPixels> coherence;    // 0 (no direction) to 1 (parallel ridges)
  // The direction's doubled angle as a vector as long as the coherence: directions a half turn
  // apart are one, so that they average.
  std::array<float, kPixels> flowX, flowY;
  std::array<float, kBlocks * kBlocks> period;        // ridge period in pixels
  std::array<uint8_t, kBlocks * kBlocks> foreground;  // 1 where the print is usable
  std::array<float, kPixels> filtered;  // the tuned filter's answer: negative on a ridge
  std::array<uint8_t, kPixels> ridges;  // 1 on a ridge, inside the foreground
};

// `pBitmap` is the 144 x 144 matcher bitmap, rows bottom-up, the window in an 8-pixel border.
void Enhance(const uint8_t* pBitmap, Enhanced& enhanced);

}  // namespace bii
