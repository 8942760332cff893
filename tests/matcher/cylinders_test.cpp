// Cylinders compared: the likeness of two cylinders is worked out over the cells both know, in wide
// vectors; it must be what the plain formula gives over those cells, for pairs near the print's
// edge that share too little to say anything, for a cylinder with itself and for all others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bii/describe.h"

namespace {

// 1 - |a - b| / (|a| + |b|) over the cells both cylinders know, in doubles; 0 when either says
// too little or they share fewer than 48 of the 80 cells.
double PlainLikeness(const bii::Cylinder& a, const bii::Cylinder& b) {
  if (!a.bValid || !b.bValid) return 0;
  int common = 0;
  double na = 0, nb = 0, diff = 0;
  for (int k = 0; k < bii::kCylinderCells; ++k) {
    if (a.known[k] == 0 || b.known[k] == 0) continue;
    ++common;
    for (int d = 0; d < bii::kCylinderLayers; ++d) {
      const double va = a.cells[d * bii::kCylinderCells + k];
      const double vb = b.cells[d * bii::kCylinderCells + k];
      na += va * va;
      nb += vb * vb;
      diff += (va - vb) * (va - vb);
    }
  }
  if (common < 48) return 0;
  const double sum = std::sqrt(na) + std::sqrt(nb);
  return sum <= 0 ? 0 : 1 - std::sqrt(diff) / sum;
}

TEST(Cylinders, LikenessIsThePlainFormulaOverTheCellsBothKnow) {
  uint64_t state = 0x2545F4914F6CDD1Du;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Minutiae over the window, with the print only on its upper three quarters: cylinders near
  // the print's edge know too few cells to be compared.
  bii::Features print;
  for (int g = 0; g < bii::kGridCells; ++g) {
    const int gy = g / bii::kGrid - bii::kGridMargin, gx = g % bii::kGrid - bii::kGridMargin;
    const bool on = gx >= 0 && gy >= 0 && gx < bii::kBlocks && gy < bii::kBlocks * 3 / 4;
    print.flow[g] = on ? 0.5f : -1.0f;
  }
  print.iCount = 60;
  for (int m = 0; m < print.iCount; ++m)
    print.minutiae[m] = {static_cast<float>(next() % bii::kSide),
                         static_cast<float>(next() % bii::kSide),
                         static_cast<float>(next() % 628) / 100.0f - 3.14f, next() % 2 == 0, 1.0f};
  std::vector<bii::Cylinder> cylinders;
  bii::Describe(print, cylinders);

  int compared = 0, refused = 0;
  for (int a = 0; a < print.iCount; ++a)
    for (int b = 0; b < print.iCount; ++b) {
      SCOPED_TRACE(testing::Message() << "cylinder " << a << " with " << b);
      const float likeness = bii::Likeness(cylinders[a], cylinders[b]);
      const double plain = PlainLikeness(cylinders[a], cylinders[b]);
      ASSERT_NEAR(likeness, plain, 1e-5);
      ASSERT_EQ(likeness == 0, plain == 0);
      ASSERT_EQ(likeness, bii::Likeness(cylinders[b], cylinders[a]));
      if (a == b && plain > 0) {
        EXPECT_FLOAT_EQ(likeness, 1.0f);
      }
      (plain > 0 ? compared : refused) += 1;
    }
  // Both kinds were met often: pairs that were compared and pairs that say nothing.
  EXPECT_GT(compared, 500);
  EXPECT_GT(refused, 500);
}

// A neighbour adds to exactly the cells whose centres lie within three spreads (12 pixels) of
// it, wherever it falls against the grid of cells: near a cell's edge, between cells, beyond the
// cylinder's rim.
TEST(Cylinders, ANeighbourReachesEveryCellWithinItsSpreadAndNoOther) {
  constexpr float kCellSide = 2 * bii::kCylinderRadius / bii::kCylinderSide;
  constexpr float kReach = 12.0f;
  bii::Features print;
  print.flow.fill(0.5f);
  print.iCount = 2;
  print.minutiae[0] = {64.0f, 64.0f, 0.0f, false, 1.0f};
  uint64_t state = 0x9E3779B97F4A7C15u;
  int reached = 0;
  for (int round = 0; round < 400; ++round) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Offsets in quarter pixels up to the reach beyond the rim.
    const float dx = static_cast<float>(static_cast<int>(state >> 33) % 353 - 176) / 4.0f;
    const float dy = static_cast<float>(static_cast<int>(state >> 13 & 0xFFFFF) % 353 - 176) / 4.0f;
    if (dx * dx + dy * dy > 44.0f * 44.0f) continue;
    print.minutiae[1] = {64.0f + dx, 64.0f + dy, 0.0f, false, 1.0f};
    std::vector<bii::Cylinder> cylinders;
    bii::Describe(print, cylinders);
    int k = 0;
    for (int j = 0; j < bii::kCylinderSide; ++j)
      for (int i = 0; i < bii::kCylinderSide; ++i) {
        const float cx = (i + 0.5f) * kCellSide - bii::kCylinderRadius;
        const float cy = (j + 0.5f) * kCellSide - bii::kCylinderRadius;
        if (cx * cx + cy * cy > bii::kCylinderRadius * bii::kCylinderRadius) continue;
        float sum = 0;
        for (int d = 0; d < bii::kCylinderLayers; ++d)
          sum += cylinders[0].cells[d * bii::kCylinderCells + k];
        const float ex = cx - dx, ey = cy - dy;
        SCOPED_TRACE(testing::Message() << "neighbour at " << dx << ", " << dy << ", cell " << k);
        EXPECT_EQ(sum > 0, ex * ex + ey * ey <= kReach * kReach);
        reached += sum > 0;
        ++k;
      }
    ASSERT_EQ(k, bii::kCylinderCells);
  }
  EXPECT_GT(reached, 1000);
}

}  // namespace
