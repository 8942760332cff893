#include "bii/template.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "bii/template_layout.h"

namespace bii {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

uint8_t FlowCode(float flow) {
  if (flow < 0) return 0;
  return static_cast<uint8_t>(1 + static_cast<int>(flow / kPi * kFlowSteps + 0.5f) % kFlowSteps);
}

float FlowOf(uint8_t code) {
  return code == 0 ? -1.0f : (code - 1) * kPi / kFlowSteps;
}

void WriteFlow(const Features& f, uint8_t* p, bool bWindowOnly) {
  const int side = bWindowOnly ? kBlocks : kGrid, margin = bWindowOnly ? kGridMargin : 0;
  for (int i = 0; i < side * side; ++i) {
    const uint8_t code = FlowCode(f.flow[(i / side + margin) * kGrid + i % side + margin]);
    p[i / 2] |= static_cast<uint8_t>(i % 2 ? code << 4 : code);
  }
}

void ReadFlow(const uint8_t* p, Features& f, bool bWindowOnly) {
  const int side = bWindowOnly ? kBlocks : kGrid, margin = bWindowOnly ? kGridMargin : 0;
  for (float& v : f.flow) v = -1;
  for (int i = 0; i < side * side; ++i) {
    const uint8_t code = (p[i / 2] >> (i % 2 ? 4 : 0)) & 0x0F;
    if (code > kFlowSteps) continue;
    f.flow[(i / side + margin) * kGrid + i % side + margin] = FlowOf(code);
  }
}

void WriteMinutia(const Minutia& m, uint8_t* p) {
  p[0] = static_cast<uint8_t>(std::clamp(std::lround(m.fX) + kCoordinateOffset, 0L, 255L));
  p[1] = static_cast<uint8_t>(std::clamp(std::lround(m.fY) + kCoordinateOffset, 0L, 255L));
  p[2] = static_cast<uint8_t>(std::lround(m.fAngle / (2 * kPi) * 256) & 0xFF);
  p[3] = static_cast<uint8_t>(std::clamp(std::lround(m.fQuality * kQualityMask), 0L, 127L)) |
         (m.bFork ? kForkBit : 0);
}

Minutia ReadMinutia(const uint8_t* p) {
  Minutia m;
  m.fX = static_cast<float>(p[0] - kCoordinateOffset);
  m.fY = static_cast<float>(p[1] - kCoordinateOffset);
  m.fAngle = p[2] * (2 * kPi / 256);
  m.bFork = (p[3] & kForkBit) != 0;
  m.fQuality = static_cast<float>(p[3] & kQualityMask) / kQualityMask;
  return m;
}

}  // namespace

void WriteTemplate(const Features& f, int iViews, uint8_t* t) {
  std::memset(t, 0, BII_TEMPLATE_MAX_SIZE);
  std::memcpy(t + kMagicOffset, kMagic.data(), kMagic.size());
  t[kVersionOffset] = kVersion;
  t[kViewsOffset] = static_cast<uint8_t>(std::clamp(iViews, 1, 255));
  t[kFormOffset] = kFormFull;
  WriteFlow(f, t + kWindowFlowOffset, true);
  WriteFlow(f, t + kGridFlowOffset, false);
  for (int y = 0; y < kRidgeSide; ++y)
    for (int x = 0; x < kRidgeSide; ++x) {
      const int bit = y * kRidgeSide + x;
      if (f.ridges[(y + kRidgeMargin) * kSide + x + kRidgeMargin] == kRidge)
        t[kRidgeOffset + bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
    }
  const int count = std::min<int>(f.iCount, kFullMinutiae);
  t[kCountOffset] = static_cast<uint8_t>(count);
  for (int i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) < kSmallMinutiae
                          ? kMinutiaeOffset + i * kMinutiaSize
                          : kMoreMinutiaeOffset + (i - kSmallMinutiae) * kMinutiaSize;
    WriteMinutia(f.minutiae[i], t + at);
  }
}

bool ReadTemplate(const uint8_t* t, Features& f) {
  if (std::memcmp(t + kMagicOffset, kMagic.data(), kMagic.size()) != 0) return false;
  if (t[kVersionOffset] != kVersion) return false;
  const uint8_t form = t[kFormOffset];
  if (form != kFormFull && form != kFormSmall) return false;
  const int count = t[kCountOffset];
  if (count > static_cast<int>(kFullMinutiae)) return false;
  const bool small = form == kFormSmall;
  f = Features{};
  if (small)
    ReadFlow(t + kWindowFlowOffset, f, true);
  else
    ReadFlow(t + kGridFlowOffset, f, false);
  f.iCount = small ? std::min<int>(count, kSmallMinutiae) : count;
  f.ridges.fill(kUnknown);
  if (!small)
    for (int y = 0; y < kRidgeSide; ++y)
      for (int x = 0; x < kRidgeSide; ++x) {
        const int px = x + kRidgeMargin, py = y + kRidgeMargin;
        // A whole pixel inside the window lies in the grid's block of its coordinates divided
        // by the block's side (OnPrint, without rounding a float).
        if (f.flow[(py / kBlock + kGridMargin) * kGrid + px / kBlock + kGridMargin] < 0) continue;
        const int bit = y * kRidgeSide + x;
        f.ridges[py * kSide + px] = (t[kRidgeOffset + bit / 8] >> (bit % 8)) & 1 ? kRidge : kValley;
      }
  for (int i = 0; i < f.iCount; ++i) {
    const size_t at = static_cast<size_t>(i) < kSmallMinutiae
                          ? kMinutiaeOffset + i * kMinutiaSize
                          : kMoreMinutiaeOffset + (i - kSmallMinutiae) * kMinutiaSize;
    f.minutiae[i] = ReadMinutia(t + at);
  }
  return true;
}

}  // namespace bii
