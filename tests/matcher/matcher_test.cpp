// The matcher through its seven calls, as the client library makes them, on synthetic fingers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bii/bii_dll.h"
#include "fingers/synthetic_finger.h"
#include "tests/support/memory_shortage.h"

namespace {

using wg_fingers::Bitmap;
using wg_fingers::Image;
using Template = std::array<uint8_t, BII_TEMPLATE_MAX_SIZE>;

// The client library's default minimum score ("CorMtchNA", hundredths).
constexpr float kMinimumScore = 0.70f;
constexpr uint64_t kDatabase = 7;
constexpr int kFingers = 5;
constexpr int kImpressions = 4;

struct Build {
  Template bytes{};
  float fQuality1 = -1, fQuality2 = -1;
};

Build Enroll(const Image& image) {
  Build build;
  const Bitmap bitmap = wg_fingers::ToMatcherBitmap(image, false);
  bii_init(8);
  bii_setlim(30);
  bii_setcomp(3);
  bii_setout(0, 0);
  bii_setthresh(0);
  EXPECT_EQ(bii_enroll(bitmap.data(), build.bytes.data(), &build.fQuality1, &build.fQuality2, 8),
            0);
  return build;
}

// The probe reaches the matcher in the 16 grey levels of a match template.
float Verify(const Image& probe, const uint8_t* pTemplate) {
  const Bitmap bitmap = wg_fingers::ToMatcherBitmap(probe, true);
  float q = -1, c = -1, s = -1;
  bii_init(8);
  bii_setlim(30);
  bii_setcomp(2);
  bii_setout(0, 0);
  bii_setthresh(0);
  bii_verify(bitmap.data(), pTemplate, &q, &c, &s, 8);
  return s;
}

// The small form in a buffer of exactly its size, so that reading past it is caught.
std::unique_ptr<uint8_t[]> SmallForm(const Template& full) {
  auto small = std::make_unique<uint8_t[]>(BII_SMALL_TEMPLATE_SIZE);
  std::memcpy(small.get(), full.data(), BII_SMALL_TEMPLATE_SIZE);
  small[BII_TEMPLATE_FORM_OFFSET] = BII_SMALL_TEMPLATE_FORM;
  return small;
}

class MatcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_impressions = new std::vector<std::vector<Image>>(kFingers);
    for (int f = 0; f < kFingers; ++f) {
      const wg_fingers::Master master =
          wg_fingers::MakeMaster(wg_fingers::FingerSeed(kDatabase, f));
      for (int k = 0; k < kImpressions; ++k)
        (*s_impressions)[f].push_back(wg_fingers::MakeImpression(master, k));
    }
  }
  static void TearDownTestSuite() {
    delete s_impressions;
    s_impressions = nullptr;
  }
  static const Image& Impression(int f, int k) { return (*s_impressions)[f][k]; }
  static std::vector<std::vector<Image>>* s_impressions;
};

std::vector<std::vector<Image>>* MatcherTest::s_impressions = nullptr;

TEST_F(MatcherTest, SameFingerMatchesAndOtherFingersDoNotInFullAndSmallForm) {
  for (bool bSmall : {false, true}) {
    SCOPED_TRACE(bSmall ? "small form" : "full form");
    int genuine = 0, matched = 0;
    for (int f = 0; f < kFingers; ++f) {
      const Build build = Enroll(Impression(f, 0));
      const auto small = SmallForm(build.bytes);
      const uint8_t* pTemplate = bSmall ? small.get() : build.bytes.data();
      for (int k = 1; k < kImpressions; ++k) {
        ++genuine;
        matched += Verify(Impression(f, k), pTemplate) > kMinimumScore;
      }
      for (int g = 0; g < kFingers; ++g) {
        if (g == f) continue;
        EXPECT_LT(Verify(Impression(g, 0), pTemplate), kMinimumScore) << f << " " << g;
      }
    }
    // Synthetic impressions are as unlike as real ones (far-apart windows, partial contacts,
    // dry and wet skin), and the minimum lets about one stranger in a thousand through: a
    // single view recognises many of the others, not all; a fault would recognise none.
    EXPECT_GE(matched, bSmall ? genuine / 5 : genuine * 2 / 5) << matched << " of " << genuine;
  }
}

// The same skin seen through a window moved and turned by known amounts, up to what two
// impressions of the standard database can differ by: the comparison must find the turn and
// shift itself, wherever they fall between its search steps.
TEST_F(MatcherTest, MovedAndTurnedWindowsOfOneFingerMatch) {
  const wg_fingers::Master master = wg_fingers::MakeMaster(wg_fingers::FingerSeed(kDatabase, 1));
  wg_fingers::ImpressionParams base = wg_fingers::MakeImpressionParams(21);
  base.fContact = 1;
  base.fOffsetX = base.fOffsetY = 0;
  base.fRotation = 0;
  const Build build = Enroll(wg_fingers::RenderImpression(master, base));
  struct Move {
    float fX, fY, fDegrees;
  };
  constexpr std::array<Move, 8> kMoves = {{{0, 0, 0},
                                           {0, 0, 3},
                                           {3, -3, 0},
                                           {9, 0, -9},
                                           {-14, 10, 14},
                                           {20, 5, -20},
                                           {-4, -24, 27},
                                           {24, 24, -6}}};
  for (const Move& move : kMoves) {
    wg_fingers::ImpressionParams params = base;
    params.fOffsetX = move.fX;
    params.fOffsetY = move.fY;
    params.fRotation = move.fDegrees * 3.14159265f / 180;
    const Image probe = wg_fingers::RenderImpression(master, params);
    EXPECT_GT(Verify(probe, build.bytes.data()), kMinimumScore)
        << move.fX << " " << move.fY << " " << move.fDegrees;
  }
}

TEST_F(MatcherTest, TheSameImageMatchesItsOwnTemplateWithAHighScore) {
  const Build build = Enroll(Impression(0, 0));
  EXPECT_GT(Verify(Impression(0, 0), build.bytes.data()), 1.0f);
  EXPECT_GT(Verify(Impression(0, 0), SmallForm(build.bytes).get()), 0.8f);
}

TEST_F(MatcherTest, QualityFiguresTellAClearPrintFromBlankNoiseAndBarelyTouched) {
  for (int f = 0; f < kFingers; ++f) {
    const Build build = Enroll(Impression(f, 0));
    EXPECT_GT(build.fQuality1, 0.5f) << f;
    EXPECT_GT(build.fQuality2, 0.3f) << f;
  }
  Image blank;
  blank.fill(240);
  Image black;
  black.fill(0);
  Image noise;
  std::mt19937 random(3);
  for (uint8_t& p : noise) p = static_cast<uint8_t>(random());
  // The fingertip barely on the sensor: a sliver of skin at one edge.
  const wg_fingers::Master master = wg_fingers::MakeMaster(wg_fingers::FingerSeed(kDatabase, 0));
  wg_fingers::ImpressionParams touch = wg_fingers::MakeImpressionParams(11);
  touch.fContact = 0.08f;
  touch.fContactAngle = 0;
  const Image barely = wg_fingers::RenderImpression(master, touch);
  for (const Image* pImage : std::array<const Image*, 4>{&blank, &black, &noise, &barely}) {
    const Build build = Enroll(*pImage);
    EXPECT_FALSE(build.fQuality1 > 0.5f && build.fQuality2 > 0.3f)
        << build.fQuality1 << " " << build.fQuality2;
    // Such a template matches nothing, not even the image it came from.
    EXPECT_LE(Verify(*pImage, build.bytes.data()), kMinimumScore);
  }
}

// What a real sensor gives and a clean synthetic impression does not: a print of very low
// contrast (a dry finger, a light touch) and ridges close together (a small finger), about
// three pixels apart. Both are clear prints; the fine one's template matches its picture (the
// faint one's 16 grey levels of a probe would hold little more than two).
TEST_F(MatcherTest, FaintAndFineRidgedPrintsAreStillPrints) {
  struct Case {
    const char* name;
    Image (*change)(const Image&);
    bool bProbeKeepsTheRidges;
  } cases[] = {
      // The grey levels squeezed towards the background: ridges a few levels darker.
      {"faint",
       [](const Image& image) {
         Image out;
         for (size_t i = 0; i < image.size(); ++i)
           out[i] = static_cast<uint8_t>(200 + image[i] / 6);
         return out;
       },
       false},
      // The skin shrunk to two thirds (wrapping at the window's edge): the ridge period too.
      {"fine",
       [](const Image& image) {
         constexpr int kSide = wg_fingers::kImageSide;
         Image out;
         for (int y = 0; y < kSide; ++y)
           for (int x = 0; x < kSide; ++x)
             out[y * kSide + x] = image[(3 * y / 2) % kSide * kSide + (3 * x / 2) % kSide];
         return out;
       },
       true},
  };
  for (const Case& c : cases) {
    const Image changed = c.change(Impression(1, 0));
    const Build build = Enroll(changed);
    EXPECT_GT(build.fQuality1, 0.5f) << c.name;
    EXPECT_GT(build.fQuality2, 0.3f) << c.name;
    if (c.bProbeKeepsTheRidges) {
      EXPECT_GT(Verify(changed, build.bytes.data()), kMinimumScore) << c.name;
    }
  }
}

// An enrollment takes several views; the template that keeps those that agree recognises the
// finger at least as well as a single view's does, its small form recognises it too, and a view of
// another finger among them is left out.
TEST_F(MatcherTest, AnEnrollmentFromSeveralViewsRecognisesTheFingerAndLeavesOutAStranger) {
  int single = 0, kept = 0, small = 0, probes = 0;
  for (int f = 0; f < kFingers; ++f) {
    std::vector<Bitmap> views;
    for (int k = 0; k < kImpressions - 1; ++k)
      views.push_back(wg_fingers::ToMatcherBitmap(Impression(f, k), false));
    std::vector<const uint8_t*> images;
    for (const Bitmap& b : views) images.push_back(b.data());
    Template t{};
    float q1 = 0, q2 = 0;
    const int32_t used =
        bii_enroll_views(images.data(), static_cast<int32_t>(images.size()), t.data(), &q1, &q2);
    EXPECT_GE(used, 2) << f;
    EXPECT_GT(q1, 0.5f);
    EXPECT_GT(q2, 0.3f);
    EXPECT_EQ(t[6], used) << "the views it keeps";
    // The last impression was not among the views.
    const Image& probe = Impression(f, kImpressions - 1);
    ++probes;
    kept += Verify(probe, t.data()) > kMinimumScore;
    small += Verify(probe, SmallForm(t).get()) > kMinimumScore;
    single += Verify(probe, Enroll(Impression(f, 0)).bytes.data()) > kMinimumScore;
    for (int g = 0; g < kFingers; ++g) {
      if (g == f) continue;
      EXPECT_LT(Verify(Impression(g, kImpressions - 1), t.data()), kMinimumScore) << f << " " << g;
    }
  }
  EXPECT_GE(kept, single);
  EXPECT_GE(kept, probes / 2);
  EXPECT_GE(small, probes / 2);

  std::vector<Bitmap> views = {wg_fingers::ToMatcherBitmap(Impression(0, 0), false),
                               wg_fingers::ToMatcherBitmap(Impression(0, 1), false),
                               wg_fingers::ToMatcherBitmap(Impression(3, 0), false)};
  const uint8_t* images[] = {views[0].data(), views[1].data(), views[2].data()};
  Template t{};
  float q1 = 0, q2 = 0;
  EXPECT_EQ(bii_enroll_views(images, 3, t.data(), &q1, &q2), 2);
  EXPECT_EQ(bii_enroll_views(images, 0, t.data(), &q1, &q2), -1);
  const uint8_t* none[] = {nullptr};
  EXPECT_EQ(bii_enroll_views(none, 1, t.data(), &q1, &q2), -1);
}

TEST_F(MatcherTest, TemplateStaysWithinItsSizeAndIsTheSameForTheSameImage) {
  constexpr uint8_t kGuard = 0xA5;
  std::vector<uint8_t> buffer(BII_TEMPLATE_MAX_SIZE + 64, kGuard);
  const Bitmap bitmap = wg_fingers::ToMatcherBitmap(Impression(1, 0), false);
  float q1 = 0, q2 = 0;
  bii_enroll(bitmap.data(), buffer.data(), &q1, &q2, 8);
  EXPECT_TRUE(std::all_of(buffer.begin() + BII_TEMPLATE_MAX_SIZE, buffer.end(),
                          [](uint8_t b) { return b == kGuard; }));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + BII_TEMPLATE_MAX_SIZE,
                         Enroll(Impression(1, 0)).bytes.begin()));
}

TEST_F(MatcherTest, ForeignOrDamagedTemplatesScoreZero) {
  Template foreign{};
  std::mt19937 random(5);
  for (uint8_t& b : foreign) b = static_cast<uint8_t>(random());
  EXPECT_EQ(Verify(Impression(0, 0), foreign.data()), 0.0f);
  Build build = Enroll(Impression(0, 0));
  build.bytes[BII_TEMPLATE_FORM_OFFSET] = 7;  // neither form
  EXPECT_EQ(Verify(Impression(0, 0), build.bytes.data()), 0.0f);
  float q = 0, c = 0, s = 0;
  EXPECT_NE(bii_verify(nullptr, build.bytes.data(), &q, &c, &s, 8), 0);
  EXPECT_NE(bii_enroll(nullptr, build.bytes.data(), &q, &c, 8), 0);
}

// Without working memory a call fails with its figures at 0, and the probe it could not finish
// is not taken for the one compared before it.
TEST_F(MatcherTest, WithoutMemoryTheWorkCallsFailWithFiguresAtZero) {
  if (!kAllocatorReturnsNull) GTEST_SKIP() << "this allocator never returns no memory";
  const Build reference = Enroll(Impression(0, 0));
  const Bitmap first = wg_fingers::ToMatcherBitmap(Impression(1, 1), true);
  const Bitmap second = wg_fingers::ToMatcherBitmap(Impression(0, 1), true);
  const float expected = Verify(Impression(0, 1), reference.bytes.data());
  ASSERT_GT(expected, kMinimumScore);
  float figures[5] = {-1, -1, -1, -1, -1};
  int32_t enrolled = 0, verified = 0;
  Template scratch{};
  enum { kBehaved, kEnrollDidNotFail, kVerifyDidNotFail, kFiguresNotZero, kStaleProbe };
  int outcome = RunShortOfMemory(
      [&] {
        float q = 0, c = 0, s = 0;
        bii_verify(first.data(), reference.bytes.data(), &q, &c, &s, 8);
        enrolled = bii_enroll(second.data(), scratch.data(), &figures[0], &figures[1], 8);
        verified = bii_verify(second.data(), reference.bytes.data(), &figures[2], &figures[3],
                              &figures[4], 8);
      },
      [&] {
        if (enrolled == 0) return kEnrollDidNotFail;
        if (verified == 0) return kVerifyDidNotFail;
        if (std::any_of(std::begin(figures), std::end(figures), [](float f) { return f != 0; }))
          return kFiguresNotZero;
        float q = 0, c = 0, s = 0;
        bii_verify(second.data(), reference.bytes.data(), &q, &c, &s, 8);
        return s == expected ? kBehaved : kStaleProbe;
      });
  EXPECT_EQ(outcome, kBehaved) << "-1: no clean end, 1/2: a call did not fail, 3: figures not 0, "
                                  "4: a stale probe";
}

TEST_F(MatcherTest, ConcurrentComparisonsGiveTheScoresOfSequentialOnes) {
  std::vector<Build> builds;
  for (int f = 0; f < kFingers; ++f) builds.push_back(Enroll(Impression(f, 0)));
  std::vector<float> expected;
  for (int f = 0; f < kFingers; ++f)
    for (int g = 0; g < kFingers; ++g)
      expected.push_back(Verify(Impression(g, 1), builds[f].bytes.data()));
  constexpr int kThreads = 4;
  std::vector<std::vector<float>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // One thread raises its own score floor: the others must not see it.
      if (t == 0) bii_setthresh(200);
      for (int round = 0; round < 3; ++round)
        for (int f = 0; f < kFingers; ++f)
          for (int g = 0; g < kFingers; ++g) {
            const Bitmap probe = wg_fingers::ToMatcherBitmap(Impression(g, 1), true);
            float q = 0, c = 0, s = 0;
            if (t != 0) {
              bii_init(8);
              bii_setlim(30);
            }
            bii_verify(probe.data(), builds[f].bytes.data(), &q, &c, &s, 8);
            seen[t].push_back(s);
          }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (size_t i = 0; i < seen[t].size(); ++i) {
      if (t == 0) {
        EXPECT_EQ(seen[t][i], 0.0f);
      } else {
        EXPECT_EQ(seen[t][i], expected[i % expected.size()]) << t << " " << i;
      }
    }
}

}  // namespace
