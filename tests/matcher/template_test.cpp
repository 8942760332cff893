// The template's bytes read back as the features written: one view in the full form, and in the
// views form every view apart, its ridges coded a byte a block, behind a small form of what the
// views show together. Bytes that are no such template, whatever their counts say, are refused and
// never read past the template's end (the sanitizer build checks the reading).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bii/extract.h"
#include "bii/ridge_code.h"
#include "bii/template.h"
#include "bii/template_layout.h"
#include "fingers/synthetic_finger.h"

namespace {

constexpr int kViews = bii::kMaxViews;

// A template in a buffer of exactly its size.
using Bytes = std::unique_ptr<uint8_t[]>;
Bytes NewTemplate() {
  return std::make_unique<uint8_t[]>(BII_TEMPLATE_MAX_SIZE);
}

class ViewsTemplate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_views = new std::vector<bii::Features>(kViews);
    const wg_fingers::Master master = wg_fingers::MakeMaster(wg_fingers::FingerSeed(3, 1));
    for (int v = 0; v < kViews; ++v) {
      const wg_fingers::Bitmap bitmap = wg_fingers::ToMatcherBitmap(
          wg_fingers::MakeImpression(master, static_cast<uint32_t>(v)), false);
      bii::ExtractFeatures(bitmap.data(), (*s_views)[v]);
    }
  }
  static void TearDownTestSuite() {
    delete s_views;
    s_views = nullptr;
  }
  // The first view stands for what the views show together; every third of its minutiae is
  // marked as seen by other views only.
  static bool FirstViewSaw(int m) { return m % 3 != 1; }
  static Bytes Written() {
    std::vector<const bii::Features*> others;
    for (int v = 1; v < kViews; ++v) others.push_back(&(*s_views)[v]);
    std::vector<bool> saw;
    for (int m = 0; m < (*s_views)[0].iCount; ++m) saw.push_back(FirstViewSaw(m));
    Bytes t = NewTemplate();
    bii::WriteViewsTemplate((*s_views)[0], saw, others, t.get());
    return t;
  }
  // A view as the full form of one view gives it back.
  static bii::Features Single(int v) {
    Bytes t = NewTemplate();
    bii::WriteTemplate((*s_views)[v], t.get());
    std::vector<bii::Features> back;
    EXPECT_TRUE(bii::ReadTemplate(t.get(), back));
    return back.at(0);
  }
  static std::vector<bii::Features>* s_views;
};

std::vector<bii::Features>* ViewsTemplate::s_views = nullptr;

TEST_F(ViewsTemplate, EveryViewComesBackApartWithItsFlowItsBestMinutiaeAndMostOfItsRidges) {
  const Bytes t = Written();
  EXPECT_EQ(t[bii::kViewsOffset], kViews);
  std::vector<bii::Features> back;
  ASSERT_TRUE(bii::ReadTemplate(t.get(), back));
  ASSERT_EQ(back.size(), static_cast<size_t>(kViews));
  for (int v = 0; v < kViews; ++v) {
    SCOPED_TRACE(v);
    const bii::Features single = Single(v);
    const bii::Features& view = back[v];
    EXPECT_EQ(view.flow, single.flow);
    // The first view's are those of the best 51 in front that it saw itself.
    std::vector<const bii::Minutia*> expected;
    const int kept = std::min<int>(
        single.iCount, static_cast<int>(v == 0 ? bii::kSmallMinutiae : bii::kOtherViewMinutiae));
    for (int m = 0; m < kept; ++m)
      if (v > 0 || FirstViewSaw(m)) expected.push_back(&single.minutiae[m]);
    ASSERT_EQ(view.iCount, static_cast<int>(expected.size()));
    ASSERT_GT(view.iCount, 10);
    for (int m = 0; m < view.iCount; ++m) {
      EXPECT_EQ(view.minutiae[m].fX, expected[m]->fX);
      EXPECT_EQ(view.minutiae[m].fAngle, expected[m]->fAngle);
      EXPECT_EQ(view.minutiae[m].fQuality, expected[m]->fQuality);
    }
    // The code knows the pixels the full form knows, and has most of them right.
    int known = 0, right = 0;
    for (int p = 0; p < bii::kPixels; ++p) {
      ASSERT_EQ(view.ridges[p] == bii::kUnknown, single.ridges[p] == bii::kUnknown) << p;
      if (single.ridges[p] == bii::kUnknown) continue;
      ++known;
      right += view.ridges[p] == single.ridges[p];
    }
    EXPECT_GT(known, bii::kPixels / 3);
    EXPECT_GT(right, known * 8 / 10);
  }

  // The first bytes marked small are the flow and the best minutiae in front, all of them.
  auto small = std::make_unique<uint8_t[]>(BII_SMALL_TEMPLATE_SIZE);
  std::memcpy(small.get(), t.get(), BII_SMALL_TEMPLATE_SIZE);
  small[BII_TEMPLATE_FORM_OFFSET] = BII_SMALL_TEMPLATE_FORM;
  std::vector<bii::Features> front;
  ASSERT_TRUE(bii::ReadTemplate(small.get(), front));
  ASSERT_EQ(front.size(), 1u);
  const bii::Features single = Single(0);
  EXPECT_EQ(front[0].flow, single.flow);
  ASSERT_EQ(front[0].iCount, std::min<int>(single.iCount, static_cast<int>(bii::kSmallMinutiae)));
  for (int m = 0; m < front[0].iCount; ++m)
    EXPECT_EQ(front[0].minutiae[m].fX, single.minutiae[m].fX);
}

// Every wave a code names, in every flow direction, codes back to the same pixels.
TEST(RidgeCode, AWaveComesBackWhole) {
  for (int flow = 1; flow <= bii::kFlowSteps; ++flow)
    for (int code = 0; code < 256; ++code) {
      const bii::BlockBits wave = bii::BlockOfCode(static_cast<uint8_t>(code), flow);
      ASSERT_EQ(bii::BlockOfCode(bii::CodeBlock(wave, flow), flow), wave) << flow << " " << code;
    }
}

TEST_F(ViewsTemplate, CountsBeyondTheFormAreRefused) {
  // The offset of the second view's count: the first view's code has a byte for each block of
  // its flow within the ridge picture.
  const Bytes t = Written();
  size_t firstCode = 0;
  const bii::Features& first = (*s_views)[0];
  for (int by = 1; by < bii::kBlocks - 1; ++by)
    for (int bx = 1; bx < bii::kBlocks - 1; ++bx)
      firstCode += first.flow[(by + bii::kGridMargin) * bii::kGrid + bx + bii::kGridMargin] >= 0;
  const size_t secondCount =
      bii::kFirstViewSawOffset + bii::kFirstViewSawSize + firstCode + bii::kWindowFlowSize;
  ASSERT_EQ(t[secondCount],
            std::min<int>((*s_views)[1].iCount, static_cast<int>(bii::kOtherViewMinutiae)));
  struct Damage {
    const char* name;
    size_t at;
    uint8_t value;
  };
  const Damage kDamages[] = {
      {"no views", bii::kViewsOffset, 0},
      {"more views than the form keeps", bii::kViewsOffset, kViews + 1},
      {"the first view's count beyond the small form", bii::kCountOffset,
       static_cast<uint8_t>(bii::kSmallMinutiae + 1)},
      {"another view's count beyond its share", secondCount,
       static_cast<uint8_t>(bii::kOtherViewMinutiae + 1)},
  };
  for (const Damage& d : kDamages) {
    Bytes damaged = NewTemplate();
    std::memcpy(damaged.get(), t.get(), BII_TEMPLATE_MAX_SIZE);
    damaged[d.at] = d.value;
    std::vector<bii::Features> back(2);
    EXPECT_FALSE(bii::ReadTemplate(damaged.get(), back)) << d.name;
    EXPECT_TRUE(back.empty()) << d.name;
  }
}

// Any bytes behind a views form's header. Every other round is the longest the form can be: each
// byte 0x1E is a flow on both of its blocks, and a count of 30.
TEST(ViewsTemplateBytes, AnyBytesBehindTheHeaderStayWithinTheTemplate) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    Bytes t = NewTemplate();
    for (size_t i = 0; i < BII_TEMPLATE_MAX_SIZE; ++i) t[i] = static_cast<uint8_t>(random());
    const bool longest = round % 2;
    if (longest) std::memset(t.get(), 0x1E, BII_TEMPLATE_MAX_SIZE);
    std::memcpy(t.get() + bii::kMagicOffset, bii::kMagic.data(), bii::kMagic.size());
    t[bii::kVersionOffset] = bii::kVersion;
    t[bii::kFormOffset] = bii::kFormViews;
    t[bii::kViewsOffset] = static_cast<uint8_t>(1 + round % kViews);
    t[bii::kCountOffset] = static_cast<uint8_t>(random() % (bii::kSmallMinutiae + 1));
    std::vector<bii::Features> back;
    const bool read = bii::ReadTemplate(t.get(), back);
    EXPECT_TRUE(read || !longest) << round;
    if (!read) continue;
    EXPECT_EQ(back.size(), static_cast<size_t>(1 + round % kViews));
    for (size_t v = 1; v < back.size(); ++v)
      EXPECT_LE(back[v].iCount, static_cast<int>(bii::kOtherViewMinutiae));
  }
}

}  // namespace
