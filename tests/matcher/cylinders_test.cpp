// Cylinders compared side by side: a cylinder's likeness with each of a few others is the one it
// has with that one alone, whatever the others are (alike, unlike, too little on the print to
// say anything, or the cylinder itself), and in whichever lane it falls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bii/describe.h"

namespace {

TEST(Cylinders, SideBySideEachGetsItsLikenessAlone) {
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

  auto alone = [&](int a, int b) {
    const bii::Cylinder* other = &cylinders[b];
    float likeness = -1;
    bii::Likenesses(cylinders[a], &other, 1, &likeness);
    return likeness;
  };
  int compared = 0, refused = 0;
  for (int round = 0; round < 2000; ++round) {
    const int a = static_cast<int>(next() % print.iCount);
    const int n = 1 + static_cast<int>(next() % bii::kLanes);
    const bii::Cylinder* others[bii::kLanes];
    int which[bii::kLanes];
    for (int i = 0; i < n; ++i) {
      which[i] = next() % 8 == 0 ? a : static_cast<int>(next() % print.iCount);
      others[i] = &cylinders[which[i]];
    }
    float together[bii::kLanes];
    bii::Likenesses(cylinders[a], others, n, together);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message()
                   << "cylinder " << a << " with " << which[i] << " in lane " << i << " of " << n);
      const float single = alone(a, which[i]);
      ASSERT_EQ(together[i], single);
      if (which[i] == a && single > 0) {
        EXPECT_FLOAT_EQ(single, 1.0f);
      }
      (single > 0 ? compared : refused) += 1;
    }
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
          sum += cylinders[0].cells[k * bii::kCylinderLayers + d];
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
