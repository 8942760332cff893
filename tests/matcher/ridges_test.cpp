// The ridge overlay of the matcher's pairing under motions that a template's minutiae may
// propose: one far off the probe, or no number at all, overlays nothing, and nothing of the
// overlay leaves the integers it is computed in (the sanitizer build checks the conversions).
#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
