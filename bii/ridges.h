// The ridges of two prints laid over each other. Under a motion the template's ridges are drawn
// as the probe would see them, one bit a pixel, so that the share of pixels where both show
// ridge or both show valley is a handful of word operations per row for any small shift.
#pragma once

#include <array>

#include "bii/features.h"
#include "bii/pair.h"

namespace bii {

using RidgeRow = unsigned __int128;
static_assert(sizeof(RidgeRow) * 8 == kSide);

struct RidgeBits {
  std::array<RidgeRow, kSide> ridge{}, known{};  // bit x of row y: pixel (x, y)
  // The rows that hold known pixels lie within these (none when first > last): the rest are
  // never counted.
  int iFirst = 0, iLast = kSide - 1;
};

struct Overlay {
  float fAgreement = 0;  // share of the common pixels where the ridges agree
  int iPixels = 0;       // common pixels
};

// The features' own ridges.
void ToBits(const Features& features, RidgeBits& bits);

// The template's ridges where a motion puts them on the probe. ShiftRidges moves the motion by
// the shift of a few pixels under which the ridges agree best, and gives that agreement;
// TurnRidges tries small turns as well. Judge gives the agreement under the motion, each patch
// of the probe allowed a pixel of play of its own (skin stretches unevenly).
// The agreement of each shift is counted four rows at a time where the processor counts the bits
// of a wide vector register's words, or a row at a time; both give the same counts.
enum class Count { kFastest, kByRow };
bool CanCountByFour();
float ShiftRidges(const Features& reference, const RidgeBits& probe, Motion& motion,
                  Count how = Count::kFastest);
void TurnRidges(const Features& reference, const RidgeBits& probe, Motion& motion);
Overlay Judge(const Features& reference, const RidgeBits& probe, const Motion& motion);

// The template's ridges on the probe's pixels under a motion, only where a shift and a patch's
// play can carry them onto a pixel of the probe's print. A row is gathered a pixel at a time, or
// eight at a time where the processor has the vector unit's gather; both give the same bits.
enum class Gather { kFastest, kByPixel };
bool CanGatherByEight();
void Warp(const Features& reference, const Motion& motion, const RidgeBits& probe, RidgeBits& out,
          Gather how = Gather::kFastest);

}  // namespace bii
