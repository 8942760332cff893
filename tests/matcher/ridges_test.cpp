// The ridge overlay of the matcher's pairing under motions that a template's minutiae may
// propose: one far off the probe, or no number at all, overlays nothing, and nothing of the
// overlay leaves the integers it is computed in (the sanitizer build checks the conversions).
// The template's ridges are gathered onto the probe the same, bit for bit, eight pixels at a
// time as one at a time, and their agreement counted the same four rows at a time as one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "bii/ridges.h"

namespace {

TEST(RidgeOverlay, AMotionOffTheTemplateOverlaysNothing) {
  bii::Features reference;
  reference.ridges.fill(bii::kRidge);
  bii::RidgeBits probe;
  bii::ToBits(reference, probe);
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const bii::Motion kMotions[] = {
      {0, 4e4f, 0},         {0, 0, -4e4f}, {0.3f, 1e9f, 1e9f},
      {-2.0f, -3e5f, 7e4f}, {0, kNaN, 0},  {kNaN, 0, 0},
  };
  for (const bii::Motion& far : kMotions) {
    SCOPED_TRACE(testing::Message() << far.fTurn << " " << far.fDx << " " << far.fDy);
    EXPECT_EQ(bii::Judge(reference, probe, far).iPixels, 0);
    bii::Motion shifted = far;
    EXPECT_LT(bii::ShiftRidges(reference, probe, shifted), 0);
    bii::Motion turned = far;
    bii::TurnRidges(reference, probe, turned);
  }
  // Under no motion at all the same two overlay almost the whole window.
  EXPECT_GT(bii::Judge(reference, probe, bii::Motion{}).iPixels, bii::kPixels * 9 / 10);
}

// A template of ridge, valley and unknown pixels in no order (every pixel's value shows), a probe
// whose print leaves rows and columns out at both ends, and motions that put the template's
// rows across the window's edges at every turn the pairing tries, and beyond.
class RidgeOverlayWays : public testing::Test {
 protected:
  RidgeOverlayWays() {
    for (uint8_t& v : reference.ridges) v = static_cast<uint8_t>(next() % 3);
    bii::Features print;
    print.ridges.fill(bii::kUnknown);
    for (int y = 5; y < bii::kSide - 9; ++y)
      for (int x = (y % 13); x < bii::kSide - (y % 7); ++x)
        print.ridges[y * bii::kSide + x] = static_cast<uint8_t>(next() % 2);
    bii::ToBits(print, probe);
  }
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  bii::Motion motion() {
    return {static_cast<float>(static_cast<int>(next() % 2001) - 1000) / 1000.0f,
            static_cast<float>(static_cast<int>(next() % 301) - 150),
            static_cast<float>(static_cast<int>(next() % 301) - 150)};
  }
  static constexpr int kMotions = 400;
  uint64_t state = 0x9E3779B97F4A7C15u;
  bii::Features reference;
  bii::RidgeBits probe;
};

TEST_F(RidgeOverlayWays, EightPixelsAtATimeGatherTheSameBitsAsOne) {
  if (!bii::CanGatherByEight()) GTEST_SKIP() << "this processor has no vector gather";
  for (int k = 0; k < kMotions; ++k) {
    const bii::Motion m = motion();
    SCOPED_TRACE(testing::Message() << m.fTurn << " " << m.fDx << " " << m.fDy);
    bii::RidgeBits byPixel, byEight;
    bii::Warp(reference, m, probe, byPixel, bii::Gather::kByPixel);
    bii::Warp(reference, m, probe, byEight);
    ASSERT_EQ(byEight.iFirst, byPixel.iFirst);
    ASSERT_EQ(byEight.iLast, byPixel.iLast);
    for (int y = 0; y < bii::kSide; ++y) {
      ASSERT_TRUE(byEight.known[y] == byPixel.known[y]) << "row " << y;
      ASSERT_TRUE(byEight.ridge[y] == byPixel.ridge[y]) << "row " << y;
    }
  }
}

// The best shift of every motion, and how well the ridges agree there: the rows the probe and
// the shifted template share run from one row to the whole window, so the last group of four
// rows is anything from one to four rows long.
TEST_F(RidgeOverlayWays, FourRowsAtATimeCountTheSameAsOne) {
  if (!bii::CanCountByFour()) GTEST_SKIP() << "this processor counts no vector register's bits";
  int overlaid = 0;
  for (int k = 0; k < kMotions; ++k) {
    const bii::Motion m = motion();
    SCOPED_TRACE(testing::Message() << m.fTurn << " " << m.fDx << " " << m.fDy);
    bii::Motion byRow = m, byFour = m;
    const float fitByRow = bii::ShiftRidges(reference, probe, byRow, bii::Count::kByRow);
    const float fitByFour = bii::ShiftRidges(reference, probe, byFour);
    ASSERT_EQ(fitByFour, fitByRow);
    ASSERT_EQ(byFour.fDx, byRow.fDx);
    ASSERT_EQ(byFour.fDy, byRow.fDy);
    overlaid += fitByRow >= 0;
  }
  // Most of the motions overlay something: the counts were compared, not only their absence.
  EXPECT_GT(overlaid, kMotions / 4);
}

}  // namespace
