// The second stage: from the clean ridges to features. The ridges are thinned to lines one
// pixel wide; where a line ends or forks lies a minutia. Flaws of the ridge picture (spurs,
// bridges, broken ridges, the edge of the print) are told apart and left out.
#pragma once

#include <array>
#include <cstdint>

#include "bii/enhance.h"
#include "bii/features.h"

namespace bii {

// The ridge lines, 1 on a line.
using Skeleton = std::array<uint8_t, kPixels>;

void Thin(const Enhanced& enhanced, Skeleton& skeleton);
void Extract(const Enhanced& enhanced, const Skeleton& skeleton, Features& features);

// Enhance, thin and extract in one go.
void ExtractFeatures(const uint8_t* pBitmap, Features& features);

}  // namespace bii
