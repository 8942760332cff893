// The synthetic fingers: what the standard database promises about its masters and impressions.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "fingers/synthetic_finger.h"

namespace {

using namespace wg_fingers;

TEST(SyntheticFingers, AreTheSameForTheSameSeedAndDifferForAnother) {
  const Master a = MakeMaster(FingerSeed(1, 4)), b = MakeMaster(FingerSeed(1, 4));
  // Two masters built from one seed must agree ridge for ridge, and their impressions of index 2
  // must agree byte for byte; a different impression index (3) or finger index (5) must change the
  // result.
  EXPECT_EQ(a.ridges, b.ridges);
  EXPECT_EQ(MakeImpression(a, 2), MakeImpression(b, 2));
  EXPECT_NE(MakeImpression(a, 2), MakeImpression(a, 3));
  EXPECT_NE(MakeMaster(FingerSeed(1, 5)).ridges, a.ridges);
  // The database number also enters the seed: database 1 and database 2 give different seeds for
  // finger 4.
  EXPECT_NE(FingerSeed(1, 4), FingerSeed(2, 4));
}

TEST(SyntheticFingers, MastersCoverTheClassesWithRidgePeriodsOfRealFingers) {
  std::set<PatternClass> classes;
  // A hundred fingers of database 3 must between them reach exactly five distinct classes.
  for (uint32_t f = 0; f < 100; ++f) classes.insert(MasterClass(FingerSeed(3, f)));
  EXPECT_EQ(classes.size(), 5u);
  for (uint32_t f = 0; f < 6; ++f) {
    const Master m = MakeMaster(FingerSeed(3, f));
    EXPECT_EQ(m.eClass, MasterClass(FingerSeed(3, f)));
    // fPeriod is in pixels, so dividing by kPixelsPerMm puts the ridge period in millimetres, held
    // to 0.38–0.50.
    EXPECT_GE(m.fPeriod / kPixelsPerMm, 0.38f);
    EXPECT_LE(m.fPeriod / kPixelsPerMm, 0.50f);
    // Larger than the window however it is placed.
    EXPECT_GT(2 * std::min(m.fHalfWidth, m.fHalfHeight), kImageSide);
    EXPECT_EQ(m.ridges.size(), static_cast<size_t>(kMasterSide * kMasterSide));
  }
}

TEST(SyntheticFingers, ImpressionsAreDrawnWithinTheStandardDatabaseLimits) {
  int partial = 0, dry = 0, wet = 0;
  constexpr int kDraws = 1000;
  for (uint64_t seed = 0; seed < kDraws; ++seed) {
    const ImpressionParams p = MakeImpressionParams(seed);
    // The window's offset is bounded as a distance, 4.5 mm converted to pixels, with 1e-3 of slack
    // for float rounding.
    EXPECT_LE(std::hypot(p.fOffsetX, p.fOffsetY), 4.5f * kPixelsPerMm + 1e-3f);
    // 25 degrees in radians, compared against the magnitude so that both turning directions are
    // bounded.
    EXPECT_LE(std::fabs(p.fRotation), 25 * 3.14159266f / 180);
    partial += p.fContact < 1;
    dry += p.fMoisture < -0.3f;
    wet += p.fMoisture > 0.3f;
  }
  // A few partial contacts, and both kinds of skin.
  EXPECT_GT(partial, kDraws / 50);
  // With 1000 draws, partial contacts must number more than 20 and fewer than 200, and dry and wet
  // skin more than 50 each.
  EXPECT_LT(partial, kDraws / 5);
  EXPECT_GT(dry, kDraws / 20);
  EXPECT_GT(wet, kDraws / 20);
}

TEST(SyntheticFingers, ImpressionsShowDarkRidgesOnALightBackground) {
  const Master m = MakeMaster(FingerSeed(1, 0));
  ImpressionParams p = MakeImpressionParams(9);
  // Full contact and no offset keep the whole window on skin, so the middle row crosses ridges
  // throughout.
  p.fContact = 1;
  p.fOffsetX = p.fOffsetY = 0;
  const Image centred = RenderImpression(m, p);
  // Across the middle row, ridges and valleys alternate about every 2 to 3 pixels.
  int dark = 0, changes = 0;
  const int row = kImageSide / 2;
  for (int x = 0; x < kImageSide; ++x) {
    // A pixel counts as dark only below the background minus half the contrast, so noise around
    // the background does not count as a ridge.
    const bool d = centred[row * kImageSide + x] < p.fBackground - p.fContrast / 2;
    dark += d;
    if (x > 0)
      changes += d != (centred[row * kImageSide + x - 1] < p.fBackground - p.fContrast / 2);
  }
  EXPECT_GT(dark, kImageSide / 5);
  EXPECT_LT(dark, kImageSide * 4 / 5);
  // Each ridge period gives two changes; padding the period by 3 pixels lowers the required count
  // to leave slack.
  EXPECT_GT(changes, 2 * kImageSide / (static_cast<int>(m.fPeriod) + 3));
  // A window pushed off the fingertip sees the bare sensor: light.
  p.fOffsetX = 2 * m.fHalfWidth;
  const Image off = RenderImpression(m, p);
  double mean = 0;
  for (uint8_t v : off) mean += v;
  EXPECT_GT(mean / off.size(), p.fBackground - 3 * p.fNoise);
}

TEST(SyntheticFingers, MatcherBitmapIsUpsideDownInABlackBorderWithMatchLevels) {
  Image image;
  for (int i = 0; i < kImagePixels; ++i) image[i] = static_cast<uint8_t>(i % 251);
  image[0] = 231;
  image[1] = 232;
  const Bitmap plain = ToMatcherBitmap(image, false), levels = ToMatcherBitmap(image, true);
  // Rows are stored bottom-up inside the border, so the image's first row lands on the bitmap's
  // last inner row.
  const int firstRowStored = (kBitmapBorder + kImageSide - 1) * kBitmapSide + kBitmapBorder;
  EXPECT_EQ(plain[firstRowStored], 231);
  // Match levels round to the nearest multiple of 16: 231 gives 224 and 232 gives 240.
  EXPECT_EQ(levels[firstRowStored], 224);
  EXPECT_EQ(levels[firstRowStored + 1], 240);
  EXPECT_EQ(plain[kBitmapBorder * kBitmapSide + kBitmapBorder],
            image[(kImageSide - 1) * kImageSide]);
  for (int i = 0; i < kBitmapSide; ++i) {
    EXPECT_EQ(plain[i], 0);
    EXPECT_EQ(plain[i * kBitmapSide], 0);
    EXPECT_EQ(plain[i * kBitmapSide + kBitmapSide - 1], 0);
  }
  for (uint8_t v : levels) EXPECT_EQ(v % 16, 0);
}

TEST(SyntheticFingers, CacheHandsOutOneMasterPerSeedToConcurrentCallers) {
  MasterCache cache;
  std::vector<std::shared_ptr<const Master>> got(4);
  std::vector<std::thread> threads;
  // Every thread asks for seed 77 at once; t is copied so each writes its own slot.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { got[t] = cache.Get(77); });
  for (std::thread& t : threads) t.join();
  for (const auto& m : got) EXPECT_EQ(m, got[0]);
  EXPECT_EQ(got[0]->ridges, MakeMaster(77).ridges);
  EXPECT_NE(cache.Get(78), got[0]);
}

TEST(SyntheticFingers, CacheKeepsTheMastersUsedLast) {
  MasterCache cache;
  std::vector<std::shared_ptr<const Master>> first;
  for (uint64_t seed = 0; seed < MasterCache::kKeptMasters; ++seed) {
    first.push_back(cache.Get(seed));
  }
  // Seed 0 is used again, so seed 1 is the one used longest ago when one more comes.
  EXPECT_EQ(cache.Get(0), first[0]);
  // The cache is full, so this new seed pushes out seed 1, the one used longest ago.
  cache.Get(MasterCache::kKeptMasters);
  EXPECT_EQ(cache.Find(1), nullptr) << "finding never makes a master";
  EXPECT_EQ(cache.Find(0), first[0]);
  EXPECT_EQ(cache.Get(2), first[2]);
  // Seed 1 is rebuilt as a new object; the seed still determines its ridges, so they equal the
  // evicted copy's.
  std::shared_ptr<const Master> again = cache.Get(1);
  EXPECT_NE(again, first[1]) << "the master used longest ago was kept";
  EXPECT_EQ(again->ridges, first[1]->ridges);
}

}  // namespace
